#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvane::inflate {

// Reads up to `length` bytes of the compressed data at `at`, fewer only at its end. A parallel
// decode calls it from several threads at once.
using ReadAt =
    std::function<std::size_t(std::uint64_t at, unsigned char* data, std::size_t length)>;

// The bits of a bzip2 stream, most significant first, from any bit on. Past the data's end it
// reads zeros, and overrun() says so: whatever was decoded from them came from no data.
class Bzip2Bits {
public:
    Bzip2Bits(const ReadAt& read, std::uint64_t size);

    void seek(std::uint64_t bit);
    std::uint64_t position() const {
        return 8 * (m_bufferAt + static_cast<std::uint64_t>(m_next - m_buffer.get()) + m_padded) -
               m_count;
    }
    bool overrun() const { return position() > 8 * m_size; }
    std::uint64_t size() const { return m_size; }

    // At least n bits (n <= 56) ready for peek().
    void need(unsigned n) {
        if (m_count < n)
            refill();
    }
    // The next n bits (1 <= n <= 32), once need(n) was called.
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(m_bits >> (64 - n)); }
    void skip(unsigned n) {
        m_bits <<= n;
        m_count -= n;
    }
    std::uint32_t get(unsigned n) {
        need(n);
        const std::uint32_t value = peek(n);
        skip(n);
        return value;
    }
    bool bit() { return get(1) != 0; }

private:
    void refill();
    void refillSlowly();
    bool load(std::uint64_t at);

    const ReadAt& m_read;
    std::uint64_t m_size;
    std::size_t m_capacity;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::uint64_t m_bufferAt = 0; // the data's offset of m_buffer[0]
    const unsigned char* m_next = nullptr;
    const unsigned char* m_end = nullptr;
    std::uint64_t m_padded = 0; // zero bytes read past the data's end
    std::uint64_t m_bits = 0;   // left-aligned; the bits below m_count are zero
    unsigned m_count = 0;
};

inline void Bzip2Bits::refill() {
    if (m_end - m_next < 8) {
        refillSlowly();
        return;
    }
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word = (word << 8) | m_next[i];
    const unsigned bytes = (63 - m_count) >> 3;
    m_bits |= word >> m_count;
    m_count += 8 * bytes;
    m_bits &= ~std::uint64_t{0} << (64 - m_count);
    m_next += bytes;
}

} // namespace korvane::inflate
