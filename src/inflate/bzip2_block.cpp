#include "inflate/bzip2_block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace korvane::inflate {

namespace {

constexpr unsigned kMaxGroups = 6;
constexpr unsigned kMaxAlphabet = 258;
constexpr unsigned kMaxCodeLength = 20;
constexpr unsigned kGroupSymbols = 50;
// Enough for the most symbols a block can hold; a block may record more, which are read and
// never used.
constexpr unsigned kMaxSelectors = 18002;
// Codes this long or shorter decode in one look-up; longer ones are rare.
constexpr unsigned kTableBits = 10;
// Walks along a block's order at once, where the block is worth it, and the pieces they write.
constexpr std::uint32_t kParallelWalk = 64 * 1024;
constexpr std::size_t kWalkChunk = 16 * 1024;
// A vector entry's own byte, where the next one stands, and a mark for a walk's start.
constexpr std::uint32_t kIndexMask = 0x7fffff;
constexpr std::uint32_t kWalkStart = 0x80000000u;
// How often the caller's cancellation is looked at, in groups of 50 symbols.
constexpr std::uint32_t kGroupsBetweenLooks = 64;

struct Failure {
    BlockStatus status;
};

[[noreturn]] void fail(BlockStatus status = BlockStatus::Damaged) {
    throw Failure{status};
}

// The block CRC eight bytes at a time: table k holds a byte's sum followed by k zero bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> crcTables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        tables[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::uint32_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
    }
    return tables;
}
constexpr auto kCrcTables = crcTables();

// One of a block's Huffman codes, by its lengths: canonical, shorter codes first and equal
// lengths in symbol order. An over-full or incomplete code is taken as bzip2 takes it: a
// code is the first length whose range its bits fall in, and bits that fall in none are
// damage.
struct HuffmanGroup {
    std::uint16_t table[1 << kTableBits]; // length << 9 | symbol; 0 for a longer code
    std::int32_t limit[kMaxCodeLength + 1];
    std::int32_t base[kMaxCodeLength + 1];
    std::uint16_t perm[kMaxAlphabet];
    unsigned minLength = 0;
    unsigned maxLength = 0;

    void build(const std::uint8_t* lengths, unsigned alphabet);
    unsigned decode(Bzip2Bits& bits) const {
        bits.need(kMaxCodeLength);
        const std::uint32_t entry = table[bits.peek(kTableBits)];
        unsigned length = entry >> 9;
        const unsigned symbol = entry != 0 ? entry & 0x1ff : decodeLong(bits, length);
        bits.skip(length);
        return symbol;
    }
    unsigned decodeLong(const Bzip2Bits& bits, unsigned& length) const;
};

void HuffmanGroup::build(const std::uint8_t* lengths, unsigned alphabet) {
    unsigned count[kMaxCodeLength + 1] = {};
    minLength = kMaxCodeLength;
    maxLength = 1;
    for (unsigned s = 0; s < alphabet; ++s) {
        ++count[lengths[s]];
        minLength = std::min<unsigned>(minLength, lengths[s]);
        maxLength = std::max<unsigned>(maxLength, lengths[s]);
    }
    unsigned at[kMaxCodeLength + 1] = {};
    unsigned before = 0;
    std::int64_t code = 0;
    for (unsigned l = minLength; l <= maxLength; ++l) {
        at[l] = before;
        limit[l] = static_cast<std::int32_t>(code + count[l] - 1);
        base[l] = static_cast<std::int32_t>(code - before);
        before += count[l];
        code = (code + count[l]) << 1;
    }
    for (unsigned s = 0; s < alphabet; ++s)
        perm[at[lengths[s]]++] = static_cast<std::uint16_t>(s);
    std::fill(std::begin(table), std::end(table), std::uint16_t{0});
    for (unsigned l = minLength; l <= std::min(maxLength, kTableBits); ++l) {
        const std::int64_t first = std::int64_t{limit[l]} - count[l] + 1;
        const std::int64_t last = std::min<std::int64_t>(limit[l], (std::int64_t{1} << l) - 1);
        const unsigned spread = kTableBits - l;
        for (std::int64_t z = first; z <= last; ++z) {
            const auto entry = static_cast<std::uint16_t>(l << 9 | perm[z - base[l]]);
            std::fill_n(table + (z << spread), std::size_t{1} << spread, entry);
        }
    }
}

// A code longer than the table's: its symbol and, in length, how many bits it takes.
unsigned HuffmanGroup::decodeLong(const Bzip2Bits& bits, unsigned& length) const {
    for (unsigned l = std::max(kTableBits + 1, minLength); l <= maxLength; ++l) {
        const std::uint32_t z = bits.peek(l);
        if (static_cast<std::int64_t>(z) <= limit[l]) {
            length = l;
            return perm[z - base[l]];
        }
    }
    fail();
}

// Moves the byte at `index` of a move-to-front list to its front and returns it.
inline unsigned char toFront(unsigned char* list, unsigned index) {
    const unsigned char c = list[index];
    if (index < 16) {
        for (; index > 0; --index)
            list[index] = list[index - 1];
    } else {
        std::memmove(list + 1, list, index);
    }
    list[0] = c;
    return c;
}

} // namespace

struct Bzip2BlockDecoder::Tables {
    HuffmanGroup groups[kMaxGroups];
    std::uint8_t selectors[kMaxSelectors];
    std::uint32_t selectorCount = 0;
    unsigned char used[256]; // the block's byte values, in order
    unsigned usedCount = 0;
    std::uint32_t counts[256];

    void read(Bzip2Bits& bits);
    void readUsed(Bzip2Bits& bits);
    unsigned readSelectors(Bzip2Bits& bits);
};

void Bzip2BlockDecoder::Tables::readUsed(Bzip2Bits& bits) {
    const std::uint32_t ranges = bits.get(16);
    usedCount = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (!(ranges & (0x8000u >> i)))
            continue;
        const std::uint32_t inRange = bits.get(16);
        for (unsigned j = 0; j < 16; ++j) {
            if (inRange & (0x8000u >> j))
                used[usedCount++] = static_cast<unsigned char>(i * 16 + j);
        }
    }
    if (usedCount == 0)
        fail();
}

// The selectors, in unary and moved to front; returns the number of tables.
unsigned Bzip2BlockDecoder::Tables::readSelectors(Bzip2Bits& bits) {
    const unsigned groupCount = bits.get(3);
    if (groupCount < 2 || groupCount > kMaxGroups)
        fail();
    const std::uint32_t recorded = bits.get(15);
    if (recorded == 0)
        fail();
    unsigned char order[kMaxGroups] = {0, 1, 2, 3, 4, 5};
    for (std::uint32_t i = 0; i < recorded; ++i) {
        unsigned j = 0;
        while (bits.bit()) {
            if (++j >= groupCount)
                fail();
        }
        const unsigned char group = toFront(order, j);
        if (i < kMaxSelectors)
            selectors[i] = group;
    }
    selectorCount = std::min<std::uint32_t>(recorded, kMaxSelectors);
    return groupCount;
}

void Bzip2BlockDecoder::Tables::read(Bzip2Bits& bits) {
    readUsed(bits);
    const unsigned groupCount = readSelectors(bits);
    const unsigned alphabet = usedCount + 2;
    std::uint8_t lengths[kMaxAlphabet];
    for (unsigned g = 0; g < groupCount; ++g) {
        int length = static_cast<int>(bits.get(5));
        for (unsigned s = 0; s < alphabet; ++s) {
            for (;;) {
                if (length < 1 || length > static_cast<int>(kMaxCodeLength))
                    fail();
                if (!bits.bit())
                    break;
                length += bits.bit() ? -1 : 1;
            }
            lengths[s] = static_cast<std::uint8_t>(length);
        }
        groups[g].build(lengths, alphabet);
    }
}

Bzip2BlockDecoder::Bzip2BlockDecoder()
    : m_tables(std::make_unique<Tables>()), m_walk(std::make_unique<Walk>()) {}
Bzip2BlockDecoder::~Bzip2BlockDecoder() = default;

void Bzip2BlockDecoder::decode(Bzip2Bits& bits, std::uint64_t startBit, std::uint32_t maxBlock,
                               Bzip2Block& block, const Cancelled* cancelled) {
    block.startBit = startBit;
    block.expanded = true;
    block.length = 0;
    m_symbols = 0;
    bits.seek(startBit);
    try {
        decodeBlock(bits, maxBlock, block, cancelled);
    } catch (const Failure& failure) {
        block.status = failure.status;
    }
    // Whatever came of bits past the data's end, the data ended too soon.
    if (block.status != BlockStatus::Cancelled && bits.overrun())
        block.status = BlockStatus::EndsEarly;
    block.endBit = bits.position();
    block.work = m_symbols + block.length;
}

void Bzip2BlockDecoder::decodeBlock(Bzip2Bits& bits, std::uint32_t maxBlock, Bzip2Block& block,
                                    const Cancelled* cancelled) {
    const std::uint64_t magic = std::uint64_t{bits.get(24)} << 24 | bits.get(24);
    const std::uint32_t crc = bits.get(32);
    block.crc = crc;
    if (magic == kBzip2EndMagic) {
        block.status = BlockStatus::StreamEnd;
        return;
    }
    if (magic != kBzip2BlockMagic)
        fail();
    if (bits.bit())
        fail(BlockStatus::Randomised);
    const std::uint32_t origin = bits.get(24);
    m_tables->read(bits);
    const std::uint32_t count = readSymbols(bits, maxBlock, cancelled);
    if (origin >= count)
        fail();
    if (cancelled && (*cancelled)())
        fail(BlockStatus::Cancelled);
    sortBack(count);
    writeOut(origin, count, block);
    if (block.crc != crc)
        fail();
    block.status = BlockStatus::Good;
}

// Huffman codes, then runs of the front byte (RUNA and RUNB, a number in bijective base 2)
// and move-to-front indices, into the vector's low bytes; returns how many bytes the block
// holds.
std::uint32_t Bzip2BlockDecoder::readSymbols(Bzip2Bits& bits, std::uint32_t maxBlock,
                                             const Cancelled* cancelled) {
    Tables& t = *m_tables;
    std::uint32_t room = std::min(m_vectorSize, maxBlock);
    std::uint32_t* vector = m_vector.get();
    unsigned char front[256];
    std::memcpy(front, t.used, t.usedCount);
    std::fill(std::begin(t.counts), std::end(t.counts), 0u);
    const unsigned end = t.usedCount + 1;
    std::uint32_t count = 0;
    std::uint32_t run = 0;
    unsigned runShift = 0;
    unsigned groupLeft = 0;
    std::uint32_t groupIndex = 0;
    const HuffmanGroup* group = nullptr;
    for (;;) {
        if (groupLeft == 0) {
            if (groupIndex >= t.selectorCount || bits.overrun())
                fail();
            if (cancelled && groupIndex % kGroupsBetweenLooks == 0 && (*cancelled)())
                fail(BlockStatus::Cancelled);
            group = &t.groups[t.selectors[groupIndex++]];
            groupLeft = kGroupSymbols;
            // Counted as they come, so that a block given up counts its work too.
            m_symbols += kGroupSymbols;
        }
        --groupLeft;
        const unsigned symbol = group->decode(bits);
        if (symbol <= 1) {
            run += (symbol + 1) << runShift;
            ++runShift;
            if (run > maxBlock)
                fail();
            continue;
        }
        if (run > 0) {
            if (run > room - count)
                vector = grow(count, count + run, maxBlock, room);
            const unsigned char c = front[0];
            std::fill_n(vector + count, run, std::uint32_t{c});
            t.counts[c] += run;
            count += run;
            run = 0;
            runShift = 0;
        }
        if (symbol == end)
            break;
        const unsigned char c = toFront(front, symbol - 1);
        if (count >= room)
            vector = grow(count, count + 1, maxBlock, room);
        vector[count++] = c;
        ++t.counts[c];
    }
    return count;
}

void Bzip2BlockDecoder::reserve(std::uint32_t maxBlock) {
    std::uint32_t room = 0;
    if (m_vectorSize < maxBlock)
        grow(0, maxBlock, maxBlock, room);
}

// Room for `needed` bytes in the vector, its first `count` kept; past maxBlock the block is
// damaged. It grows as blocks need it, so that small streams take little memory.
std::uint32_t* Bzip2BlockDecoder::grow(std::uint32_t count, std::uint32_t needed,
                                       std::uint32_t maxBlock, std::uint32_t& room) {
    if (needed > maxBlock)
        fail();
    if (needed > m_vectorSize) {
        const std::uint32_t size = std::min(maxBlock, std::max(needed, 2 * m_vectorSize + 4096));
        std::unique_ptr<std::uint32_t[]> larger(new std::uint32_t[size]);
        std::copy_n(m_vector.get(), count, larger.get());
        m_vector = std::move(larger);
        m_vectorSize = size;
    }
    room = std::min(m_vectorSize, maxBlock);
    return m_vector.get();
}

// The inverse of the sort: each byte's entry gets, above its own byte, where the byte after
// it in the block stands.
void Bzip2BlockDecoder::sortBack(std::uint32_t count) {
    std::uint32_t start[256];
    std::uint32_t sum = 0;
    for (unsigned c = 0; c < 256; ++c) {
        start[c] = sum;
        sum += m_tables->counts[c];
    }
    std::uint32_t* const vector = m_vector.get();
    for (std::uint32_t i = 0; i < count; ++i)
        vector[start[vector[i] & 0xff]++] |= i << 8;
}

// The bytes before the last run-length step, in pieces, in order.
struct Bzip2BlockDecoder::Walk {
    std::unique_ptr<unsigned char[]> pool;
    std::size_t poolSize = 0;
    std::size_t used = 0;
    std::vector<Piece> pieces[kWalkers];
    std::vector<Piece> inOrder;

    unsigned char* carve() {
        unsigned char* chunk = pool.get() + used;
        used += kWalkChunk;
        return chunk;
    }
};

// The order is one cycle through the vector, from the origin on. A walk along it waits for
// memory at every step; walks started at several places along the cycle wait at once. Each
// stops where another began, and joined in order they are the walk from the origin, unless the
// vector holds more than one cycle (no block a compressor makes): then false.
bool Bzip2BlockDecoder::walkInParallel(std::uint32_t origin, std::uint32_t count) {
    Walk& w = *m_walk;
    std::uint32_t* const vector = m_vector.get();
    std::uint32_t at[kWalkers];
    unsigned walkers = 0;
    for (unsigned j = 0; j < kWalkers; ++j) {
        const std::uint32_t start =
            j == 0 ? vector[origin] >> 8 & kIndexMask
                   : static_cast<std::uint32_t>(std::uint64_t{count} * j / kWalkers);
        if (!(vector[start] & kWalkStart)) {
            vector[start] |= kWalkStart;
            at[walkers++] = start;
        }
    }
    std::uint32_t begun[kWalkers];
    std::copy_n(at, walkers, begun);
    walkAll(at, walkers);
    for (unsigned j = 0; j < walkers; ++j)
        vector[begun[j]] &= ~kWalkStart;
    // Joined from the origin's walk: each ran into the start of the next.
    w.inOrder.clear();
    std::size_t total = 0;
    unsigned j = 0;
    for (unsigned joined = 0; joined < walkers; ++joined) {
        for (const Piece& piece : w.pieces[j]) {
            w.inOrder.push_back(piece);
            total += piece.second;
        }
        j = static_cast<unsigned>(std::find(begun, begun + walkers, at[j]) - begun);
        if (j == 0 || j == walkers)
            break;
    }
    return j == 0 && total == count;
}

// Every walk until it meets a start; at[] then holds where each stopped.
void Bzip2BlockDecoder::walkAll(std::uint32_t* at, unsigned walkers) {
    Walk& w = *m_walk;
    const std::uint32_t* const vector = m_vector.get();
    unsigned char* out[kWalkers];
    unsigned char* begin[kWalkers];
    unsigned char* end[kWalkers];
    unsigned live[kWalkers];
    for (unsigned j = 0; j < walkers; ++j) {
        w.pieces[j].clear();
        begin[j] = out[j] = w.carve();
        end[j] = out[j] + kWalkChunk;
        live[j] = j;
    }
    // The first step of each is its own start.
    bool first[kWalkers];
    std::fill_n(first, walkers, true);
    for (unsigned running = walkers; running > 0;) {
        for (unsigned k = 0; k < running;) {
            const unsigned j = live[k];
            const std::uint32_t entry = vector[at[j]];
            if ((entry & kWalkStart) && !first[j]) {
                w.pieces[j].emplace_back(begin[j], out[j] - begin[j]);
                live[k] = live[--running];
                continue;
            }
            first[j] = false;
            if (out[j] == end[j]) {
                w.pieces[j].emplace_back(begin[j], out[j] - begin[j]);
                begin[j] = out[j] = w.carve();
                end[j] = out[j] + kWalkChunk;
            }
            *out[j]++ = static_cast<unsigned char>(entry);
            at[j] = entry >> 8 & kIndexMask;
            ++k;
        }
    }
}

// The block's bytes before the last run-length step, into the pieces, in order.
void Bzip2BlockDecoder::walk(std::uint32_t origin, std::uint32_t count) {
    Walk& w = *m_walk;
    const std::size_t needed = count + (kWalkers + 1) * kWalkChunk;
    if (w.poolSize < needed) {
        w.pool.reset(new unsigned char[needed]);
        w.poolSize = needed;
    }
    w.used = 0;
    if (count >= kParallelWalk && walkInParallel(origin, count))
        return;
    w.used = 0;
    unsigned char* const out = w.carve();
    const std::uint32_t* const vector = m_vector.get();
    std::uint32_t at = vector[origin] >> 8 & kIndexMask;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t entry = vector[at];
        at = entry >> 8 & kIndexMask;
        out[i] = static_cast<unsigned char>(entry);
    }
    w.inOrder.assign(1, Piece(out, count));
}

// The block's bytes in order with the runs expanded, and their CRC; where the runs would
// overflow the buffer, the bytes before that step are kept instead.
void Bzip2BlockDecoder::writeOut(std::uint32_t origin, std::uint32_t count, Bzip2Block& block) {
    const std::size_t capacity = std::size_t{count} + count / 4 + 1024;
    if (block.capacity < capacity) {
        block.bytes.reset(new unsigned char[capacity]);
        block.capacity = capacity;
    }
    walk(origin, count);
    unsigned char* out = block.bytes.get();
    unsigned char* const room = out + block.capacity - 256;
    unsigned last = 256;
    unsigned same = 0;
    for (const Piece& piece : m_walk->inOrder) {
        for (std::size_t i = 0; i < piece.second && out < room; ++i) {
            const unsigned c = piece.first[i];
            if (same == 4) {
                std::memset(out, static_cast<int>(last), c);
                out += c;
                same = 0;
                continue;
            }
            *out++ = static_cast<unsigned char>(c);
            same = c == last ? same + 1 : 1;
            last = c;
        }
    }
    if (out < room) {
        block.length = static_cast<std::size_t>(out - block.bytes.get());
        block.crc = bzip2Crc(0, block.bytes.get(), block.length);
        return;
    }
    // Long runs: keep the bytes as they are, and take the CRC over their expansion.
    out = block.bytes.get();
    for (const Piece& piece : m_walk->inOrder)
        out = std::copy_n(piece.first, piece.second, out);
    block.expanded = false;
    block.length = count;
    RunExpander expander(block.bytes.get(), count);
    unsigned char piece[4096];
    block.crc = 0;
    while (const std::size_t n = expander.fill(piece, sizeof piece))
        block.crc = bzip2Crc(block.crc, piece, n);
}

std::size_t RunExpander::fill(unsigned char* out, std::size_t room) {
    std::size_t written = 0;
    while (written < room) {
        if (m_owed > 0) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(m_owed, room - written));
            std::memset(out + written, static_cast<int>(m_last), n);
            written += n;
            m_owed -= n;
            continue;
        }
        if (m_at == m_length)
            break;
        const unsigned c = m_data[m_at++];
        if (m_same == 4) {
            m_owed = c;
            m_same = 0;
            continue;
        }
        out[written++] = static_cast<unsigned char>(c);
        m_same = c == m_last ? m_same + 1 : 1;
        m_last = c;
    }
    return written;
}

std::uint32_t bzip2Crc(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    const auto& t = kCrcTables;
    crc = ~crc;
    for (; length >= 8; length -= 8, data += 8) {
        const std::uint32_t x = crc ^ (std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                                       std::uint32_t{data[2]} << 8 | data[3]);
        crc = t[7][x >> 24] ^ t[6][(x >> 16) & 0xff] ^ t[5][(x >> 8) & 0xff] ^ t[4][x & 0xff] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; length > 0; --length, ++data)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *data];
    return ~crc;
}

} // namespace korvane::inflate
