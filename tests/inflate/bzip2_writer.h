#pragma once

#include "bzip2_streams.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

// A bzip2 block as it stands in the stream, field by field, for blocks no compressor makes:
// damaged tables, counts past their limits, over-full codes, false magics inside the data.
struct Bzip2BlockParts {
    std::uint32_t crc = 0;
    bool randomised = false;
    std::uint32_t origin = 0;
    std::string used = "a";   // the byte values in use, in order
    unsigned tables = 2;      // as recorded; each gets `lengths`
    std::vector<int> lengths; // per symbol; the first as the start, the others as steps
    std::optional<std::uint32_t> selectorCount; // as recorded, else one per 50 symbols
    std::vector<unsigned> selectorSteps;        // per selector, in unary; else all 0
    // 0 and 1 the runs' digits, k + 1 the byte at k in the move-to-front list, used + 1 the end.
    std::vector<unsigned> symbols;
    std::pair<std::uint64_t, unsigned> tail = {0, 0}; // bits after the symbols, and how many
};

// The block's bits; symbols are coded with the canonical code of `lengths`.
Bzip2BlockBits writeBzip2Block(const Bzip2BlockParts& parts);

} // namespace korvane::test
