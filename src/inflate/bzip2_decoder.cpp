/*
 * Decodes one bzip2 stream. The four-byte header sets the block limit, and blocks are then taken
 * in order, each either decoded here or taken from helpers that decode ahead. Each good block's
 * CRC folds into a running stream CRC, and its bytes are written before the next block is asked
 * for.
 */
#include "inflate/bzip2_decoder.h"

#include "inflate/bzip2_ahead.h"
#include "inflate/bzip2_block.h"
#include "support/buffer_size.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace korvane::inflate {

namespace {

// "BZh" and the block size in hundreds of thousands of bytes, '1' to '9'; nullopt when the
// stream may go on, with the largest block it allows.
std::optional<Bzip2Result> readHeader(Bzip2Bits& bits, std::uint32_t& maxBlock) {
    static constexpr unsigned char kMagic[] = {'B', 'Z', 'h'};
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint32_t byte = bits.get(8);
        if (bits.overrun())
            return Bzip2Result::EndedEarly;
        if (i < 3 ? byte != kMagic[i] : byte < '1' || byte > '9')
            return Bzip2Result::Damaged;
        // Each pass overwrites this, so only the fourth byte's value survives the loop: '9' gives
        // 900000.
        maxBlock = (byte - '0') * 100000;
    }
    return std::nullopt;
}

void write(const Bzip2Block& block, Bzip2Output& out) {
    if (block.expanded) {
        // Copied in slices of kBufferSize, the most room that out.next() promises.
        for (std::size_t at = 0; at < block.length;) {
            const std::size_t n = std::min(kBufferSize, block.length - at);
            std::memcpy(out.next(), block.bytes.get() + at, n);
            out.commit(n);
            at += n;
        }
        return;
    }
    // A block whose last run-length step is still packed is expanded a buffer at a time, until the
    // expander gives 0.
    RunExpander expander(block.bytes.get(), block.length);
    for (;;) {
        unsigned char* buffer = out.next();
        const std::size_t n = expander.fill(buffer, kBufferSize);
        if (n == 0)
            return;
        out.commit(n);
    }
}

} // namespace

Bzip2Decoder::Bzip2Decoder()
    : m_blocks(std::make_unique<Bzip2BlockDecoder>()), m_block(std::make_unique<Bzip2Block>()) {}

Bzip2Decoder::~Bzip2Decoder() = default;

Bzip2Result Bzip2Decoder::decode(const ReadAt& read, std::uint64_t size, Bzip2Output& out,
                                 const IdleCores& idleCores) {
    Bzip2Bits bits(read, size);
    std::uint32_t maxBlock = 0;
    if (const auto early = readHeader(bits, maxBlock))
        return *early;
    std::optional<Bzip2Ahead> ahead;
    // Helpers run only when idle cores can be counted and the lifetime allowance for unused
    // speculative work is not spent; they get whatever is left of it.
    if (idleCores && m_wasted < kWastedWork)
        ahead.emplace(read, size, maxBlock, idleCores, kWastedWork - m_wasted, m_wasted);
    std::uint32_t combined = 0;
    std::uint64_t at = bits.position();
    for (;;) {
        const Bzip2Block* block = m_block.get();
        if (ahead)
            block = &ahead->take(at, *m_blocks, bits, *m_block);
        else
            m_blocks->decode(bits, at, maxBlock, *m_block);
        switch (block->status) {
        case BlockStatus::Good:
            break;
        case BlockStatus::StreamEnd:
            // The end marker's crc is the stream CRC it records, compared with the one built from
            // the blocks written.
            return block->crc == combined ? Bzip2Result::Ended : Bzip2Result::Damaged;
        case BlockStatus::EndsEarly:
            return Bzip2Result::EndedEarly;
        case BlockStatus::Randomised:
            return Bzip2Result::Randomised;
        case BlockStatus::Damaged:
        case BlockStatus::Cancelled:
            return Bzip2Result::Damaged;
        }
        // Rotate left by one, then xor: 0x80000001 rotates to 0x00000003 before the block's CRC
        // goes in.
        combined = (combined << 1 | combined >> 31) ^ block->crc;
        // Reached only for a Good block, so bytes go out only once their CRC has matched.
        write(*block, out);
        at = block->endBit;
    }
}

} // namespace korvane::inflate
