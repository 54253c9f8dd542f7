#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::inflate {

// A deflate stream decoded from the middle, where the 32 KiB before are not known yet: a
// back-reference into them gives a placeholder, kPlaceholder + its place in that window, in
// place of a byte. This lets a second core start on the latter part of one large entry.
inline constexpr std::size_t kDeflateWindow = 32768;
inline constexpr std::uint16_t kPlaceholder = 256;

struct BlockScan {
    std::uint64_t startBit = 0;  // where the first block found begins
    std::uint64_t resumeBit = 0; // a block start past which the last 32 KiB decoded are known
    bool streamEnded = false;    // the last block came before resumeBit could be found
    // Everything decoded from startBit to resumeBit: bytes, and placeholders.
    std::vector<std::uint16_t> symbols;
    std::uint64_t steps = 0; // the work the search did, as ScanLimits counts it
};

// How far one search may go. Work is counted in steps: one for each symbol decoded, each code
// table entry filled and each code length read, kBlockSteps for each block begun and one for
// every kPositionsPerStep bit positions tested. A step takes 1 to 20 ns.
struct ScanLimits {
    std::size_t maxSymbols = 0; // from one start until its window is known
    std::uint64_t maxSteps = UINT64_MAX;
    const std::atomic<bool>* cancelled = nullptr; // looked at before each block, and often between
};
inline constexpr std::uint64_t kBlockSteps = 64;
inline constexpr std::uint64_t kPositionsPerStep = 8;

// Searches [fromBit, fromBit + searchBits) of data for the first start of a Huffman-coded
// block that decodes, along with the block after it, as zlib would take them; then decodes on
// until a block start whose preceding 32 KiB hold no placeholder. False when there is no such
// start, the data runs out, more than limits.maxSymbols would be needed, the steps run out or
// the search is cancelled. A start found this way may still be a chance pattern inside a
// block: whoever uses it must confirm it.
bool scanForBlocks(const unsigned char* data, std::size_t size, std::uint64_t fromBit,
                   std::uint64_t searchBits, const ScanLimits& limits, BlockScan& scan);

} // namespace korvane::inflate
