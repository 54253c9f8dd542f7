#include "inflate/bzip2_bits.h"

#include <algorithm>

namespace korvane::inflate {

namespace {

// A read brings this much; a block of nine hundred thousand bytes mostly compresses to less.
constexpr std::size_t kReadBytes = 128 * 1024;

} // namespace

Bzip2Bits::Bzip2Bits(const ReadAt& read, std::uint64_t size)
    : m_read(read), m_size(size),
      m_capacity(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, size))),
      m_buffer(new unsigned char[m_capacity]) {
    m_next = m_end = m_buffer.get();
}

void Bzip2Bits::seek(std::uint64_t bit) {
    const std::uint64_t byte = bit / 8;
    const auto held = static_cast<std::uint64_t>(m_end - m_buffer.get());
    if (byte >= m_bufferAt && byte < m_bufferAt + held)
        m_next = m_buffer.get() + (byte - m_bufferAt);
    else
        load(byte);
    m_padded = 0;
    m_bits = 0;
    m_count = 0;
    need(8);
    skip(static_cast<unsigned>(bit % 8));
}

// The next piece of the data, from `at` on; false when the data has no more.
bool Bzip2Bits::load(std::uint64_t at) {
    m_bufferAt = at;
    std::size_t got = 0;
    if (at < m_size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, m_size - at));
        got = std::min(m_read(at, m_buffer.get(), want), want);
    }
    m_next = m_buffer.get();
    m_end = m_next + got;
    return got > 0;
}

void Bzip2Bits::refillSlowly() {
    while (m_count <= 56) {
        if (m_next == m_end && (m_padded > 0 || !load(m_bufferAt + (m_end - m_buffer.get())))) {
            // Past the end: zeros, counted so that position() goes on.
            ++m_padded;
            m_count += 8;
            continue;
        }
        m_bits |= std::uint64_t{*m_next++} << (56 - m_count);
        m_count += 8;
    }
}

} // namespace korvane::inflate
