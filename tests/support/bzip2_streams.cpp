/*
 * Test helpers that take bzip2 streams apart into blocks and join blocks into new streams. They
 * work on bits rather than bytes, since blocks begin and end at any bit. bitsAt reads bits most
 * significant first, and BitWriter collects them the same way. bzip2BlocksOf finds the end marker
 * and the block markers, then copies each block's bits with the CRC its header records.
 * bzip2StreamOf writes a header, those bits, the end marker and a combined CRC, and bzip2CrcOf
 * computes a block's CRC over plain data.
 */
#include "bzip2_streams.h"

#include <stdexcept>

namespace korvane::test {

namespace {

// The 48-bit markers that open each block and close the stream. In general neither falls on a byte
// boundary.
constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;

// Reads count bits, at most 64, starting at bit offset from, first bit highest. With data "\xA0",
// from 0 and count 3 give binary 101, which is 5. The caller keeps from + count within the data.
std::uint64_t bitsAt(const std::string& data, std::size_t from, unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t bit = from + i;
        const auto byte = static_cast<unsigned char>(data[bit / 8]);
        value = value << 1 | ((byte >> (7 - bit % 8)) & 1);
    }
    return value;
}

} // namespace

// Writes value's low count bits from the highest down, opening a zero byte whenever m_bits sits on
// a byte boundary. put(5, 3) on an empty writer leaves one byte 0xA0 and m_bits 3.
void BitWriter::put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        if (m_bits % 8 == 0)
            m_bytes.push_back('\0');
        if ((value >> i) & 1)
            m_bytes.back() = static_cast<char>(m_bytes.back() | (0x80 >> (m_bits % 8)));
        ++m_bits;
    }
}

void BitWriter::append(const std::string& data, std::size_t from, std::size_t count) {
    // Whole 32-bit runs go first, then the remainder. A remainder of zero bits writes nothing.
    for (; count >= 32; count -= 32, from += 32)
        put(bitsAt(data, from, 32), 32);
    put(bitsAt(data, from, static_cast<unsigned>(count)), static_cast<unsigned>(count));
}

std::vector<Bzip2BlockBits> bzip2BlocksOf(const std::string& stream) {
    // The end's magic, its CRC and at most seven bits of padding close the stream.
    const std::size_t total = 8 * stream.size();
    std::size_t end = 0;
    // 80 is the end marker's 48 bits plus the 32-bit combined CRC. Padding of 0 to 7 bits is
    // tried, smallest first, and the stream must also hold the 32-bit BZh header before it.
    for (std::size_t pad = 0; pad < 8 && end == 0; ++pad) {
        if (total >= 32 + 80 + pad && bitsAt(stream, total - 80 - pad, 48) == kEndMagic)
            end = total - 80 - pad;
    }
    if (end == 0)
        throw std::runtime_error("no bzip2 stream's end");
    std::vector<std::size_t> starts;
    // Blocks start after the 32-bit header. Each block runs to the next marker, and the last runs
    // to the end marker.
    for (std::size_t bit = 32; bit + 48 <= end; ++bit) {
        if (bitsAt(stream, bit, 48) == kBlockMagic)
            starts.push_back(bit);
    }
    starts.push_back(end);
    std::vector<Bzip2BlockBits> blocks;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        BitWriter block;
        block.append(stream, starts[i], starts[i + 1] - starts[i]);
        // The block CRC is read from the 32 bits right after its marker.
        blocks.push_back({block.bytes(), block.bits(),
                          static_cast<std::uint32_t>(bitsAt(stream, starts[i] + 48, 32))});
    }
    return blocks;
}

std::string bzip2StreamOf(const std::vector<Bzip2BlockBits>& blocks, char level) {
    BitWriter out;
    for (const char c : std::string("BZh") + level)
        out.put(static_cast<unsigned char>(c), 8);
    std::uint32_t combined = 0;
    for (const auto& block : blocks) {
        out.append(block.bytes, 0, block.bits);
        // The stream CRC rotates the running value left one bit, then XORs in each block's CRC, so
        // block order and repeats change the result.
        combined = (combined << 1 | combined >> 31) ^ block.crc;
    }
    out.put(kEndMagic, 48);
    out.put(combined, 32);
    return out.bytes();
}

std::uint32_t bzip2CrcOf(const std::string& data) {
    // CRC-32 most significant bit first with polynomial 0x04C11DB7, starting from all ones and
    // inverted at the end. Each byte is XORed into the top eight bits before its eight shifts.
    std::uint32_t crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

// python3 -c 'import bz2,sys; sys.stdout.buffer.write(bz2.compress(TEXT, 1))', TEXT as below.
const std::string& sampleBzip2Stream() {
    static const std::string stream(
        "\x42\x5a\x68\x31\x31\x41\x59\x26\x53\x59\x93\xaa\x71\x8d\x00\x96\x61\x5f\x80\x00\x10\x40"
        "\x00\x7f\xe0\x00\x80\x40\x40\x2b\xec\xcc\x00\x40\x01\xf9\xc0\x10\x28\xd0\xd0\x00\x00\x05"
        "\x1a\x1a\x00\x00\x00\x29\x55\x34\x03\x20\x00\x34\x05\x2a\x9e\x95\x36\xa3\xf5\x40\x00\x03"
        "\xf5\x14\x8b\xb0\x94\x8b\xa5\x14\x8b\x78\x96\x31\x2c\x44\xb0\x89\x61\x12\xca\x25\xc2\x25"
        "\xc6\x25\xca\x25\xde\x25\xe1\x12\xf1\x89\x73\x12\xdc\x4b\x71\x2d\xc4\xb5\x12\xd8\x96\xe2"
        "\x5b\x89\x6e\x25\xb8\x96\xe2\x5d\x22\x5b\x89\x73\x12\xe6\x25\xca\x25\xcc\x4b\x98\x97\x4f"
        "\x62\x52\x2d\x09\x6a\x25\xa8\x97\x94\x4b\x51\x2d\x44\xb2\x02\x32\x25\x91\x2c\x40\x8f\x42"
        "\x52\x2e\x04\xb5\x12\xd4\x4b\x12\x5c\x09\x71\x12\xc8\x96\x44\xb2\x25\x91\x2e\x22\x59\x12"
        "\xc8\x96\x44\xb8\x12\xc8\x96\x44\xb2\x25\x91\x2c\x89\x64\x4b\x22\x58\x4a\x45\xe8\x4a\x45"
        "\x84\xa4\x5f\xa4\xa4\x5f\x09\x48\xbc\x12\x91\x7a\x25\x22\xf6\x4a\x45\x99\x29\x16\x92\x52"
        "\x2f\x44\xa4\x59\xd1\x48\xbe\x92\x91\x65\x51\x48\xbd\xfd\xa2\x91\x67\x45\x22\xfd\x45\x22"
        "\xd4\x4a\x45\xfc\x5d\xc9\x14\xe1\x42\x42\x4e\xa9\xc6\x34",
        256);
    return stream;
}

std::string sampleBzip2Text() {
    std::string text;
    // Lines are added until at least 90000 bytes are reached, then the text is cut to exactly
    // 90000.
    for (int i = 0; text.size() < 90000; ++i)
        text += "package " + std::to_string(i * 7 % 31) + " of the GP2X list\n";
    text.resize(90000);
    return text;
}

} // namespace korvane::test
