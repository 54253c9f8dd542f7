/*
 * Finds, from any bit in raw deflate data, a place where a non-final dynamic Huffman block begins,
 * and decodes onward from there without the output that came before. Output is kept as 16-bit
 * symbols: bytes below 256, and references into the unknown earlier window as placeholders from
 * kPlaceholder up that record their window position. scanForBlocks sets up one Budget and one
 * Decoder over the caller's symbol vector and calls search. Search screens each bit with
 * plausibleHeader and then decodes through Bits and Huffman. Invalid and OutOfData end one
 * attempt; TooManySymbols and Stopped end the scan.
 */
#include "inflate/block_scan.h"

#include <array>
#include <cstring>

namespace korvane::inflate {

namespace {

// The first two end the attempt at one starting point; the others end the scan.
struct OutOfData {};
struct Invalid {};
struct TooManySymbols {};
struct Stopped {}; // out of steps, or cancelled

// Counts one scan's work against limits.maxSteps and polls the optional cancel flag. m_spent never
// exceeds maxSteps, so the subtraction in spend() cannot wrap, and nothing is added to m_spent
// before the test passes.
class Budget {
public:
    explicit Budget(const ScanLimits& limits) : m_limits(limits) {}
    void spend(std::uint64_t steps) {
        if (steps > m_limits.maxSteps - m_spent)
            throw Stopped{};
        m_spent += steps;
    }
    void checkCancelled() const {
        if (m_limits.cancelled && m_limits.cancelled->load(std::memory_order_relaxed))
            throw Stopped{};
    }
    std::uint64_t spent() const { return m_spent; }

private:
    const ScanLimits& m_limits;
    std::uint64_t m_spent = 0;
};

// Reads a byte buffer as deflate's bit stream, least significant bit first, from any bit position.
class Bits {
public:
    Bits(const unsigned char* data, std::size_t size, std::uint64_t bit)
        : m_data(data), m_size(size), m_bit(bit) {}

    std::uint64_t position() const { return m_bit; }

    // At least 56 bits from the position on; zeros past the end, which consume() refuses.
    std::uint64_t peek() const {
        // Where eight bytes remain they are read in one load; near the end only the bytes left are
        // read, so the word ends in zeros.
        const std::uint64_t at = m_bit >> 3;
        std::uint64_t word = 0;
        if (at + 8 <= m_size) {
            std::memcpy(&word, m_data + at, 8); // little-endian hosts only, as the build is
        } else {
            for (std::uint64_t i = 0; at + i < m_size && i < 8; ++i)
                word |= std::uint64_t{m_data[at + i]} << (8 * i);
        }
        return word >> (m_bit & 7);
    }
    void consume(unsigned count) {
        // Moving exactly to the end is allowed; only passing it throws, so zero bits read past the
        // buffer never count as data.
        m_bit += count;
        if (m_bit > std::uint64_t{m_size} * 8)
            throw OutOfData{};
    }
    unsigned take(unsigned count) {
        const auto value = static_cast<unsigned>(peek() & ((std::uint64_t{1} << count) - 1));
        consume(count);
        return value;
    }
    void alignToByte() { consume(static_cast<unsigned>((8 - (m_bit & 7)) & 7)); }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::uint64_t m_bit;
};

enum class CodeKind { CodeLengths, Literals, Distances };

// Canonical Huffman code looked up by its longest code's worth of bits, reversed as deflate
// packs them. Completeness is judged as zlib judges it, so a stream zlib refuses is refused.
class Huffman {
public:
    // Counts codes per length, rejects over-subscribed sets and incomplete ones beyond the
    // single-code case, then fills a table of 2^m_bits slots, each holding symbol << 4 | length.
    void build(const std::uint8_t* lengths, unsigned count, CodeKind kind, Budget& budget) {
        std::array<unsigned, 16> perLength{};
        for (unsigned s = 0; s < count; ++s)
            ++perLength[lengths[s]];
        unsigned longest = 15;
        while (longest > 0 && perLength[longest] == 0)
            --longest;
        // left is the number of unused codes at each length, doubling per length and losing one
        // per code; two 1-bit codes leave 0, and a third makes it negative.
        int left = 1;
        for (unsigned length = 1; length <= 15; ++length) {
            left = 2 * left - static_cast<int>(perLength[length]);
            if (left < 0)
                throw Invalid{}; // over-subscribed
        }
        // An incomplete code passes only for literals or distances whose one code is 1 bit long.
        if (left > 0 && (kind == CodeKind::CodeLengths || longest != 1) && longest != 0)
            throw Invalid{}; // incomplete, beyond zlib's one exception of a single code
        // A code with no symbols at all is accepted only for distances.
        if (longest == 0 && kind != CodeKind::Distances)
            throw Invalid{};
        // An empty distance code still gets a 1-bit table whose slots all stay zero, so decode()
        // refuses any use of it.
        m_bits = longest == 0 ? 1 : longest;
        budget.spend(count + (std::uint64_t{1} << m_bits));
        m_table.assign(std::size_t{1} << m_bits, 0);
        std::array<unsigned, 16> next{};
        unsigned code = 0;
        for (unsigned length = 1; length <= 15; ++length) {
            code = (code + perLength[length - 1]) << 1;
            next[length] = code;
        }
        for (unsigned s = 0; s < count; ++s) {
            const unsigned length = lengths[s];
            if (length == 0)
                continue;
            unsigned reversed = 0;
            for (unsigned c = next[length]++, i = 0; i < length; ++i, c >>= 1)
                reversed = (reversed << 1) | (c & 1);
            // A code shorter than m_bits is repeated at every step of 2^length, so whatever bits
            // follow it index the same entry; a 2-bit code in a 3-bit table fills slots r and r +
            // 4.
            for (std::size_t k = reversed; k < m_table.size(); k += std::size_t{1} << length)
                m_table[k] = (s << 4) | length;
        }
    }
    unsigned decode(Bits& bits) const {
        // The next m_bits bits index the table; a zero length in the entry marks a bit pattern
        // that no code begins with.
        const std::uint32_t entry = m_table[bits.peek() & ((std::uint64_t{1} << m_bits) - 1)];
        if ((entry & 15) == 0)
            throw Invalid{};
        bits.consume(entry & 15);
        return entry >> 4;
    }

private:
    std::vector<std::uint32_t> m_table;
    unsigned m_bits = 1;
};

// The base lengths and extra-bit counts for length symbols 257 to 285: symbol 265 is index 8, base
// 11 with one extra bit, giving 11 or 12.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Decodes blocks into a shared vector of 16-bit symbols and refuses to grow it past maxSymbols;
// each coded block rebuilds the Huffman tables it uses.
class Decoder {
public:
    Decoder(std::vector<std::uint16_t>& out, std::size_t maxSymbols, Budget& budget)
        : m_out(out), m_maxSymbols(maxSymbols), m_budget(budget) {}

    void restart() {
        m_out.clear();
        m_placeholders = false;
        m_lastPlaceholder = 0;
    }

    // Decodes one block; true when it was the last of the stream.
    bool block(Bits& bits, bool dynamicOnly) {
        m_budget.checkCancelled();
        m_budget.spend(kBlockSteps);
        const bool final = bits.take(1) != 0;
        const unsigned type = bits.take(2);
        // In the search's first block only a non-final dynamic block counts, matching what
        // plausibleHeader tested.
        if (dynamicOnly && (final || type != 2))
            throw Invalid{};
        switch (type) {
        case 0:
            stored(bits);
            break;
        case 1:
            fixedCodes();
            coded(bits);
            break;
        case 2:
            dynamicCodes(bits);
            coded(bits);
            break;
        default:
            throw Invalid{};
        }
        return final;
    }

    // True once the output holds a full window and no placeholder lies within its last window's
    // worth, so the data after it has a known window.
    bool windowKnown() const {
        return m_out.size() >= kDeflateWindow &&
               (!m_placeholders || m_out.size() - m_lastPlaceholder > kDeflateWindow);
    }

private:
    void stored(Bits& bits) {
        bits.alignToByte();
        const unsigned length = bits.take(16);
        // A stored block's length is followed by its one's complement; a mismatch means this is no
        // block.
        if (bits.take(16) != (~length & 0xffff))
            throw Invalid{};
        room(length);
        for (unsigned i = 0; i < length; ++i)
            m_out.push_back(static_cast<std::uint16_t>(bits.take(8)));
    }

    void fixedCodes() {
        std::array<std::uint8_t, 288 + 32> lengths{};
        std::memset(lengths.data(), 8, 144);
        std::memset(lengths.data() + 144, 9, 112);
        std::memset(lengths.data() + 256, 7, 24);
        std::memset(lengths.data() + 280, 8, 8);
        std::memset(lengths.data() + 288, 5, 32);
        m_literals.build(lengths.data(), 288, CodeKind::Literals, m_budget);
        m_distances.build(lengths.data() + 288, 32, CodeKind::Distances, m_budget);
    }

    void dynamicCodes(Bits& bits) {
        const unsigned literals = bits.take(5) + 257;
        const unsigned distances = bits.take(5) + 1;
        const unsigned codeLengths = bits.take(4) + 4;
        if (literals > 286 || distances > 30)
            throw Invalid{};
        std::array<std::uint8_t, 19> lengthLengths{};
        // A code-length length l uses 2^(7-l) of 128 slots, and only an exact 0 is complete;
        // lengths 1, 2, 2 use 64 + 32 + 32.
        int left = 1 << 7; // the code of code lengths has to be complete: test that first
        for (unsigned i = 0; i < codeLengths; ++i) {
            const unsigned length = bits.take(3);
            lengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(length);
            if (length > 0)
                left -= 1 << (7 - length);
        }
        if (left != 0)
            throw Invalid{};
        Huffman& lengthCode = m_lengthCode;
        lengthCode.build(lengthLengths.data(), 19, CodeKind::CodeLengths, m_budget);
        m_budget.spend(literals + distances);
        std::array<std::uint8_t, 286 + 30> lengths{};
        for (unsigned i = 0; i < literals + distances;) {
            const unsigned symbol = lengthCode.decode(bits);
            if (symbol < 16) {
                lengths[i++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            unsigned repeat = 0;
            std::uint8_t value = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 writes zeros 3 to 10 times,
            // and 18 writes zeros 11 to 138 times. A run may cross from the literal lengths into
            // the distance lengths but not past their end.
            if (symbol == 16) {
                if (i == 0)
                    throw Invalid{};
                value = lengths[i - 1];
                repeat = 3 + bits.take(2);
            } else if (symbol == 17) {
                repeat = 3 + bits.take(3);
            } else {
                repeat = 11 + bits.take(7);
            }
            if (i + repeat > literals + distances)
                throw Invalid{};
            while (repeat-- > 0)
                lengths[i++] = value;
        }
        if (lengths[256] == 0)
            throw Invalid{}; // no end-of-block code
        m_literals.build(lengths.data(), literals, CodeKind::Literals, m_budget);
        m_distances.build(lengths.data() + literals, distances, CodeKind::Distances, m_budget);
    }

    void coded(Bits& bits) {
        for (;;) {
            const unsigned symbol = m_literals.decode(bits);
            if (symbol < 256) {
                room(1);
                m_out.push_back(static_cast<std::uint16_t>(symbol));
                continue;
            }
            if (symbol == 256)
                return;
            if (symbol > 285)
                throw Invalid{};
            const unsigned lengthCode = symbol - 257;
            const unsigned length = kLengthBase[lengthCode] + bits.take(kLengthExtra[lengthCode]);
            const unsigned distanceCode = m_distances.decode(bits);
            if (distanceCode >= 30)
                throw Invalid{};
            const std::size_t distance =
                kDistanceBase[distanceCode] + bits.take(kDistanceExtra[distanceCode]);
            room(length);
            // One symbol is copied at a time, so a distance shorter than the length repeats output
            // written in this same copy.
            for (unsigned i = 0; i < length; ++i) {
                const std::size_t at = m_out.size();
                std::uint16_t value;
                // A distance reaching before the output's start points into the unknown window,
                // and the placeholder records where; distance 10 at output position 3 gives
                // kPlaceholder + kDeflateWindow - 7.
                if (distance <= at)
                    value = m_out[at - distance];
                else
                    value =
                        static_cast<std::uint16_t>(kPlaceholder + kDeflateWindow + at - distance);
                // Placeholders copied from earlier output stay placeholders, and each one moves
                // m_lastPlaceholder forward.
                if (value >= kPlaceholder) {
                    m_placeholders = true;
                    m_lastPlaceholder = at;
                }
                m_out.push_back(value);
            }
        }
    }

    void room(std::size_t more) {
        if (m_out.size() + more > m_maxSymbols)
            throw TooManySymbols{};
        m_budget.spend(more);
    }

    std::vector<std::uint16_t>& m_out;
    std::size_t m_maxSymbols;
    Budget& m_budget;
    Huffman m_lengthCode;
    Huffman m_literals;
    Huffman m_distances;
    bool m_placeholders = false;
    std::size_t m_lastPlaceholder = 0;
};

// The fields of a Huffman-coded block's header that need no table, tested without throwing: most
// starting points fail here, and cheaply.
bool plausibleHeader(const unsigned char* data, std::size_t size, std::uint64_t bit) {
    // Bit 0 (final) has to be 0 and bits 1-2 the type 2, giving 4 in the low three bits; HLIT or
    // HDIST above 29 means more than 286 or 30 codes.
    const std::uint64_t word = Bits(data, size, bit).peek();
    if ((word & 7) != 4 || ((word >> 3) & 31) > 29 || ((word >> 8) & 31) > 29)
        return false;
    const unsigned codeLengths = static_cast<unsigned>((word >> 13) & 15) + 4;
    // The 3-bit code-length lengths start 17 bits in; one peek covers the first 18 of them in 54
    // bits, and the 19th needs its own peek.
    const std::uint64_t lengths = Bits(data, size, bit + 17).peek();
    int left = 1 << 7;
    for (unsigned i = 0; i < codeLengths; ++i) {
        const auto length = static_cast<unsigned>(
            (i < 18 ? lengths >> (3 * i) : Bits(data, size, bit + 17 + 3 * i).peek()) & 7);
        if (length > 0)
            left -= 1 << (7 - length);
    }
    return left == 0;
}

} // namespace

namespace {

// A start taken, or none; throws TooManySymbols and Stopped.
bool search(const unsigned char* data, std::size_t size, std::uint64_t fromBit, std::uint64_t end,
            Decoder& decoder, Budget& budget, BlockScan& scan) {
    for (std::uint64_t start = fromBit; start < end; ++start) {
        // One step is charged per kPositionsPerStep positions, and cancellation is polled at
        // offsets that are multiples of both it and 4096.
        if ((start - fromBit) % kPositionsPerStep == 0) {
            budget.spend(1);
            if ((start - fromBit) % 4096 == 0)
                budget.checkCancelled();
        }
        // Not final, Huffman-coded with codes of its own: the cheap test first.
        if (!plausibleHeader(data, size, start))
            continue;
        decoder.restart();
        Bits bits(data, size, start);
        try {
            // A refused first block, or one that runs out of data, rules out only this start.
            decoder.block(bits, true);
        } catch (const Invalid&) {
            continue;
        } catch (const OutOfData&) {
            continue;
        }
        // From here on the start is taken; the block after it has to decode as well.
        try {
            bool first = true;
            for (;;) {
                const bool final = decoder.block(bits, false);
                if (final) {
                    scan.streamEnded = true;
                    break;
                }
                // Decoding goes on until a final block, or until a window free of placeholders
                // ends the output, which is checked from the third block on.
                if (!first && decoder.windowKnown())
                    break;
                first = false;
            }
        } catch (const Invalid&) {
            // A later block found invalid rules out this start as well.
            continue;
        } catch (const OutOfData&) {
            // Running out of data after a start was taken ends the whole search with no start.
            return false;
        }
        scan.startBit = start;
        // resumeBit is where decoding stopped, at a block boundary.
        scan.resumeBit = bits.position();
        return true;
    }
    return false;
}

} // namespace

bool scanForBlocks(const unsigned char* data, std::size_t size, std::uint64_t fromBit,
                   std::uint64_t searchBits, const ScanLimits& limits, BlockScan& scan) {
    const std::uint64_t end =
        std::min<std::uint64_t>(fromBit + searchBits, std::uint64_t{size} * 8);
    // startBit and resumeBit are written only when a start is found.
    scan.symbols.clear();
    scan.streamEnded = false;
    Budget budget(limits);
    Decoder decoder(scan.symbols, limits.maxSymbols, budget);
    bool found = false;
    // Going past maxSymbols, running out of steps or being cancelled ends the scan with no start
    // reported.
    try {
        found = search(data, size, fromBit, end, decoder, budget, scan);
    } catch (const TooManySymbols&) {
    } catch (const Stopped&) {
    }
    // The steps spent are recorded whether or not a start was found.
    scan.steps = budget.spent();
    return found;
}

} // namespace korvane::inflate
