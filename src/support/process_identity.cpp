#include "support/process_identity.h"

#include <random>

namespace korvane {

const ProcessIdentity& currentProcess() {
    static const ProcessIdentity identity = detail::askCurrentProcess();
    return identity;
}

ProcessFate fateOf(const ProcessIdentity& process) {
    const ProcessIdentity& self = currentProcess();
    // A folder can be shared by two systems (a network share, a card moved between them): a
    // process of another, or of one that cannot be told apart, is never taken for gone.
    if (process.machine == 0 || process.machine != self.machine)
        return ProcessFate::Unknown;
    if (process.boot != self.boot)
        return process.boot != 0 && self.boot != 0 ? ProcessFate::Gone : ProcessFate::Unknown;
    if (process.space != self.space)
        return ProcessFate::Unknown;
    if (process.number == self.number)
        return process.started == self.started ? ProcessFate::Running : ProcessFate::Gone;
    return detail::fateOfNumber(process.number, process.started);
}

std::uint64_t randomBits() {
    std::random_device source;
    std::uint64_t bits = 0;
    for (int i = 0; i < 2; ++i)
        bits = (bits << 32) | static_cast<std::uint32_t>(source());
    return bits;
}

namespace detail {

std::uint64_t digest(const char* data, std::size_t length) {
    std::uint64_t state = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < length; ++i)
        state = (state ^ static_cast<unsigned char>(data[i])) * 0x100000001b3u;
    state ^= state >> 33;
    state *= 0xff51afd7ed558ccdu;
    return state ^ (state >> 33);
}

} // namespace detail

} // namespace korvane
