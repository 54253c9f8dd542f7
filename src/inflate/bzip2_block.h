#pragma once

#include "inflate/bzip2_bits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace korvane::inflate {

inline constexpr std::uint64_t kBzip2BlockMagic = 0x314159265359;
inline constexpr std::uint64_t kBzip2EndMagic = 0x177245385090;

enum class BlockStatus {
    Good,       // a block, its CRC checked
    StreamEnd,  // the stream's end; crc holds the combined CRC it records
    Damaged,    // no block magic there, or a table, a count or the CRC is wrong
    EndsEarly,  // the data ran out inside it
    Randomised, // the obsolete randomised form, which is not decoded
    Cancelled,  // given up on the caller's word
};

// One block decoded: what it holds is kept until it is written.
struct Bzip2Block {
    BlockStatus status = BlockStatus::Damaged;
    std::uint64_t startBit = 0;
    std::uint64_t endBit = 0; // where the next block, or the stream's end, begins
    std::uint32_t crc = 0;
    // The block's bytes, or, for a block whose runs expand them past the capacity, the bytes
    // before the last run-length step, expanded as they are written.
    bool expanded = true;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;
    std::size_t length = 0;
    std::uint64_t work = 0; // symbols decoded and bytes put back in order
};

// Undoes the last run-length step (four equal bytes, then a count of more) of a block kept
// before it, a buffer at a time.
class RunExpander {
public:
    RunExpander(const unsigned char* data, std::size_t length) : m_data(data), m_length(length) {}
    // Up to room bytes into out; 0 once all is out.
    std::size_t fill(unsigned char* out, std::size_t room);

private:
    const unsigned char* m_data;
    std::size_t m_length;
    std::size_t m_at = 0;
    unsigned m_last = 256;
    unsigned m_same = 0;
    unsigned m_owed = 0; // copies of m_last still to write
};

// Decodes bzip2 blocks one at a time with working memory kept from one to the next: five
// bytes for each byte a block may hold, and small tables.
class Bzip2BlockDecoder {
public:
    // Looked at every few thousand symbols: true gives the block up as Cancelled.
    using Cancelled = std::function<bool()>;

    Bzip2BlockDecoder();
    ~Bzip2BlockDecoder();
    Bzip2BlockDecoder(const Bzip2BlockDecoder&) = delete;
    Bzip2BlockDecoder& operator=(const Bzip2BlockDecoder&) = delete;

    // Working memory for blocks of maxBlock bytes at once, rather than as blocks need it.
    void reserve(std::uint32_t maxBlock);
    // The block, or the stream's end, at `startBit` of a stream whose blocks hold at most
    // maxBlock bytes; always the same result for the same bits.
    void decode(Bzip2Bits& bits, std::uint64_t startBit, std::uint32_t maxBlock, Bzip2Block& block,
                const Cancelled* cancelled = nullptr);

private:
    // Walks along a block's order at once.
    static constexpr unsigned kWalkers = 8;
    struct Tables;
    struct Walk;
    using Piece = std::pair<const unsigned char*, std::size_t>;
    void decodeBlock(Bzip2Bits& bits, std::uint32_t maxBlock, Bzip2Block& block,
                     const Cancelled* cancelled);
    std::uint32_t readSymbols(Bzip2Bits& bits, std::uint32_t maxBlock, const Cancelled* cancelled);
    std::uint32_t* grow(std::uint32_t count, std::uint32_t needed, std::uint32_t maxBlock,
                        std::uint32_t& room);
    void sortBack(std::uint32_t count);
    void walk(std::uint32_t origin, std::uint32_t count);
    bool walkInParallel(std::uint32_t origin, std::uint32_t count);
    void walkAll(std::uint32_t* at, unsigned walkers);
    void writeOut(std::uint32_t origin, std::uint32_t count, Bzip2Block& block);

    std::unique_ptr<Tables> m_tables;
    std::unique_ptr<Walk> m_walk;
    std::unique_ptr<std::uint32_t[]> m_vector; // a block's bytes, then the order to read them in
    std::uint32_t m_vectorSize = 0;
    std::uint64_t m_symbols = 0;
};

// The block CRC (bzip2's polynomial, most significant bit first) of data, going on from crc: 0
// to begin, the last result to go on, as zlib's crc32 is called.
std::uint32_t bzip2Crc(std::uint32_t crc, const unsigned char* data, std::size_t length);

} // namespace korvane::inflate
