#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

// Bits written most significant first, as bzip2 packs them.
class BitWriter {
public:
    // The low count bits of value, count at most 64.
    void put(std::uint64_t value, unsigned count);
    // count bits of data, from bit `from` on.
    void append(const std::string& data, std::size_t from, std::size_t count);
    std::size_t bits() const { return m_bits; }
    // The bytes, the last one padded with zeros.
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
    std::size_t m_bits = 0;
};

// One bzip2 block as bits, and the CRC its header records.
struct Bzip2BlockBits {
    std::string bytes;
    std::size_t bits = 0;
    std::uint32_t crc = 0;
};

// The blocks of a bzip2 stream, found by their magic (an honest stream holds no false one).
std::vector<Bzip2BlockBits> bzip2BlocksOf(const std::string& stream);
// A stream of these blocks, for blocks of at most level * 100,000 bytes, with their combined
// CRC: blocks of several streams joined, repeated or put in another order.
std::string bzip2StreamOf(const std::vector<Bzip2BlockBits>& blocks, char level = '9');
// The block CRC's sum over data (most significant bit first, as bzip2 takes it).
std::uint32_t bzip2CrcOf(const std::string& data);

// libbz2's decode (not in Windows builds): whether it reached the stream's end with every
// check good, and the bytes it wrote up to there or to its verdict, at most `most`.
struct Libbz2Decoded {
    bool ended = false;
    std::string bytes;
};
Libbz2Decoded libbz2Decode(const std::string& stream, std::size_t most = 1u << 30);

// A bzip2 stream of one block, made once with bzip2 -1, and the 100,000 bytes of text it holds:
// a fixture for builds without libbz2, repeated for streams of many blocks.
const std::string& sampleBzip2Stream();
std::string sampleBzip2Text();

} // namespace korvane::test
