#pragma once

#include <cstdint>

// Who a process is, so that a file it left behind can be told from another process's, and
// whether that process is gone. process_identity_posix.cpp and process_identity_windows.cpp
// hold the two systems' forms.
namespace korvane {

// Each part is 0 where the system does not tell it.
struct ProcessIdentity {
    // The installation: on Linux /etc/machine-id; on Windows the machine GUID, which each wine
    // prefix has its own of.
    std::uint64_t machine = 0;
    std::uint64_t boot = 0;  // on Linux the kernel's boot id
    std::uint64_t space = 0; // what its number is counted in: the PID namespace on Linux
    std::uint64_t number = 0;
    std::uint64_t started = 0; // in the system's own ticks
    bool operator==(const ProcessIdentity&) const = default;
};

// The running process, asked once.
const ProcessIdentity& currentProcess();

enum class ProcessFate { Running, Gone, Unknown };
// Gone only where this process can prove it: the same installation and boot, or the same
// installation after a reboot; the same numbering; no process of that number, or one that
// started at another time.
ProcessFate fateOf(const ProcessIdentity& process);

// 64 bits from the system's random source, which no other process can foresee.
std::uint64_t randomBits();

namespace detail {
// Whether a process of that number in this process's numbering runs and started then (when
// started is not 0): the system's part of fateOf.
ProcessFate fateOfNumber(std::uint64_t number, std::uint64_t started);
// The current process as the system tells it.
ProcessIdentity askCurrentProcess();
// A short, stable digest of text (an id read from the system).
std::uint64_t digest(const char* data, std::size_t length);
} // namespace detail

} // namespace korvane
