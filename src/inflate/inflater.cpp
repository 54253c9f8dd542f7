/*
 * Wraps one inflate backend chosen at construction and forwards every call to it: ISA-L when the
 * build has it and it is asked for, zlib otherwise. Resuming at a block boundary works only with
 * the ISA-L backend.
 */
#include "inflate/inflater.h"

namespace korvane::inflate {

// Gives the CRC-32 routine of the matching backend. Without ISA-L the argument goes unread and
// zlib's routine is always returned.
Crc32Function crc32For([[maybe_unused]] InflateBackend backend) {
#if KORVANE_HAVE_ISAL
    if (backend == InflateBackend::Isal)
        return isalCrc32;
#endif
    return zlibCrc32;
}

// One of the two pointers is set; a branch per call of 256 KiB of output costs nothing.
#if KORVANE_HAVE_ISAL
Inflater::Inflater(InflateBackend backend) {
    if (backend == InflateBackend::Isal)
        m_isal = std::make_unique<IsalInflater>();
    else
        m_zlib = std::make_unique<ZlibInflater>();
}
// Only one pointer is ever set, so this test picks the backend the constructor made.
#define KORVANE_DISPATCH(call) (m_isal ? m_isal->call : m_zlib->call)
#else
// Without ISA-L, the requested backend is ignored.
Inflater::Inflater(InflateBackend) : m_zlib(std::make_unique<ZlibInflater>()) {}
#define KORVANE_DISPATCH(call) (m_zlib->call)
#endif

Inflater::~Inflater() = default;

void Inflater::reset() {
    KORVANE_DISPATCH(reset());
}

void Inflater::feed(const unsigned char* data, std::size_t length) {
    KORVANE_DISPATCH(feed(data, length));
}

std::size_t Inflater::inputLeft() const {
    return KORVANE_DISPATCH(inputLeft());
}

InflateStep Inflater::inflate(unsigned char* out, std::size_t capacity) {
    return KORVANE_DISPATCH(inflate(out, capacity));
}

#if KORVANE_HAVE_ISAL
bool Inflater::atBlockStart(std::uint64_t& bitsHeld) const {
    // With the zlib backend this is false, and bitsHeld is left as it was.
    return m_isal && m_isal->atBlockStart(bitsHeld);
}

bool Inflater::resumeAt(const unsigned char* window, std::size_t windowLength, unsigned char byte,
                        unsigned usedBits) {
    // False tells the caller that no resume took place.
    if (!m_isal)
        return false;
    m_isal->resumeAt(window, windowLength, byte, usedBits);
    return true;
}
#else
bool Inflater::atBlockStart(std::uint64_t&) const {
    return false;
}

bool Inflater::resumeAt(const unsigned char*, std::size_t, unsigned char, unsigned) {
    return false;
}
#endif

#undef KORVANE_DISPATCH

} // namespace korvane::inflate
