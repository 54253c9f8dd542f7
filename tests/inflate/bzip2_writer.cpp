/*
 * Writes one bzip2 block from Bzip2BlockParts exactly as recorded, so tests can build blocks a
 * decoder must reject. After the header fields come the byte-usage maps, the table and selector
 * counts, unary selectors, delta-coded lengths, then each symbol. Every table repeats `lengths`,
 * and every symbol uses its one canonical code whatever the selectors say.
 */
#include "bzip2_writer.h"

#include <algorithm>
#include <stdexcept>

namespace korvane::test {

namespace {

struct Code {
    std::uint64_t value = 0;
    unsigned length = 0;
};

// Shorter codes first, equal lengths in symbol order, as bzip2 assigns them.
std::vector<Code> canonicalCodes(const std::vector<int>& lengths) {
    std::vector<Code> codes(lengths.size());
    std::uint64_t next = 0;
    // Lengths outside 1..20 keep {0, 0}. For lengths {2, 1, 2}, symbol 1 gets 0, next shifts to 2,
    // and symbols 0 and 2 get 10 and 11. Over-full lengths like {1, 1, 1} push a value past its
    // length.
    for (int length = 1; length <= 20; ++length) {
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == length)
                codes[s] = {next++, static_cast<unsigned>(length)};
        }
        next <<= 1;
    }
    return codes;
}

// Range bits run from the top: byte 97 sets 0x8000 >> 6 in the range map and 0x8000 >> 1 in its
// own map.
void writeUsed(BitWriter& out, const std::string& used) {
    unsigned ranges = 0;
    for (const char c : used)
        ranges |= 0x8000u >> (static_cast<unsigned char>(c) / 16);
    out.put(ranges, 16);
    for (unsigned range = 0; range < 16; ++range) {
        if (!(ranges & (0x8000u >> range)))
            continue;
        unsigned inRange = 0;
        for (const char c : used) {
            if (static_cast<unsigned char>(c) / 16 == range)
                inRange |= 0x8000u >> (static_cast<unsigned char>(c) % 16);
        }
        out.put(inRange, 16);
    }
}

// An empty list throws from at(). From start 3, lengths {3, 5, 4} write 0, then 10 10 0, then 11
// 0.
void writeLengths(BitWriter& out, const std::vector<int>& lengths) {
    int current = lengths.at(0);
    out.put(static_cast<unsigned>(current), 5);
    for (const int length : lengths) {
        for (; current != length; current += length > current ? 1 : -1)
            out.put(length > current ? 0b10 : 0b11, 2);
        out.put(0, 1);
    }
}

} // namespace

Bzip2BlockBits writeBzip2Block(const Bzip2BlockParts& parts) {
    BitWriter out;
    out.put(0x314159265359, 48);
    out.put(parts.crc, 32);
    out.put(parts.randomised ? 1 : 0, 1);
    out.put(parts.origin, 24);
    writeUsed(out, parts.used);
    out.put(parts.tables, 3);
    // Rounded up: 120 symbols give 3 selectors.
    const auto selectors = static_cast<std::uint32_t>((parts.symbols.size() + 49) / 50);
    const std::uint32_t count = parts.selectorCount.value_or(selectors);
    out.put(count, 15);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned step = i < parts.selectorSteps.size() ? parts.selectorSteps[i] : 0;
        // Step k is k ones then a zero: step 2 writes 110.
        out.put((std::uint64_t{1} << (step + 1)) - 2, step + 1);
    }
    // A recorded 7 still writes only 6 tables.
    for (unsigned t = 0; t < std::min(parts.tables, 6u); ++t)
        writeLengths(out, parts.lengths);
    const std::vector<Code> codes = canonicalCodes(parts.lengths);
    for (const unsigned symbol : parts.symbols) {
        const Code code = codes.at(symbol);
        // Value bits above the length mean the lengths were over-full.
        if (code.length == 0 || code.value >> code.length)
            throw std::logic_error("a symbol without a code");
        out.put(code.value, code.length);
    }
    out.put(parts.tail.first, parts.tail.second);
    return {out.bytes(), out.bits(), parts.crc};
}

} // namespace korvane::test
