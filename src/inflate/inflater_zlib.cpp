/*
 * Wraps zlib's inflate for raw deflate in the same stream interface: the constructor opens a raw
 * stream, reset() rewinds it for the next entry, and inflate() runs one Z_NO_FLUSH step into the
 * caller's buffer, turning zlib's codes into More, End or Damaged.
 */
#include "inflate/inflater.h"

#include <climits>
#include <new>
#include <zlib.h>

namespace korvane::inflate {

struct ZlibInflater::State {
    z_stream z{};
};

ZlibInflater::ZlibInflater() : m_state(std::make_unique<State>()) {
    // Negative window bits select raw deflate with a 32 KiB window; a failed init is reported as
    // bad_alloc.
    if (::inflateInit2(&m_state->z, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
}

ZlibInflater::~ZlibInflater() {
    ::inflateEnd(&m_state->z);
}

void ZlibInflater::reset() {
    ::inflateReset(&m_state->z);
    // Clears the old entry's input, so inputLeft() reads 0 until the next feed().
    m_state->z.next_in = nullptr;
    m_state->z.avail_in = 0;
}

void ZlibInflater::feed(const unsigned char* data, std::size_t length) {
    m_state->z.next_in = const_cast<Bytef*>(data);
    m_state->z.avail_in = static_cast<uInt>(length);
}

std::size_t ZlibInflater::inputLeft() const {
    return m_state->z.avail_in;
}

InflateStep ZlibInflater::inflate(unsigned char* out, std::size_t capacity) {
    z_stream& z = m_state->z;
    z.next_out = out;
    // Clamped to uInt; the caller sees how much was used in written.
    z.avail_out = static_cast<uInt>(capacity < UINT_MAX ? capacity : UINT_MAX);
    const uInt offered = z.avail_out;
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress could be made, so it stays More: the caller must feed
    // more input or make room.
    InflateStep step{offered - z.avail_out, InflateStatus::More};
    if (rc == Z_STREAM_END)
        step.status = InflateStatus::End;
    else if (rc == Z_MEM_ERROR)
        throw std::bad_alloc();
    else if (rc != Z_OK && rc != Z_BUF_ERROR)
        step.status = InflateStatus::Damaged;
    return step;
}

std::uint32_t zlibCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    // crc32_z takes a size_t length, so a large buffer needs no splitting.
    return static_cast<std::uint32_t>(::crc32_z(crc, data, length));
}

} // namespace korvane::inflate
