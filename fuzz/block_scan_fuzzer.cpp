// The block scan on a raw deflate stream made of the input, started at every block start zlib
// reports and at a few places between them. It must never crash or run away, and where it
// starts on a block zlib decoded, the bytes it decoded must be zlib's. Given fewer steps it
// never takes more, and what it finds then is what it finds with all it needs.
#include "inflate/block_scan.h"

#include <cstdint>
#include <cstdlib>
#include <vector>
#include <zlib.h>

namespace {

constexpr std::size_t kMaxOutput = 1 << 20;
constexpr std::size_t kMaxSymbols = 1 << 18;

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Reference {
    std::vector<unsigned char> output;
    std::vector<std::uint64_t> starts;      // block starts, in bits
    std::vector<std::size_t> outputAtStart; // bytes decoded before each
    std::uint64_t goodBits = 0;             // how far zlib decoded without fault
};

Reference decodeWithZlib(const std::uint8_t* data, std::size_t size) {
    Reference ref;
    ref.output.resize(kMaxOutput);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = ref.output.data();
    z.avail_out = static_cast<uInt>(ref.output.size());
    ref.starts.push_back(0);
    ref.outputAtStart.push_back(0);
    for (;;) {
        const int rc = ::inflate(&z, Z_BLOCK);
        const std::uint64_t bit = 8 * z.total_in - (z.data_type & 7);
        if (rc == Z_STREAM_END)
            ref.goodBits = bit;
        if (rc != Z_OK)
            break;
        ref.goodBits = bit;
        if ((z.data_type & 128) && !(z.data_type & 64) && bit != ref.starts.back()) {
            ref.starts.push_back(bit);
            ref.outputAtStart.push_back(z.total_out);
        }
        if (z.avail_in == 0 || z.avail_out == 0)
            break;
    }
    ref.output.resize(z.total_out);
    inflateEnd(&z);
    return ref;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const Reference ref = decodeWithZlib(data, size);
    std::vector<std::uint64_t> from = ref.starts;
    for (std::uint64_t bit = 1; bit < size * 8; bit += size * 8 / 5 + 1)
        from.push_back(bit);
    korvane::inflate::BlockScan scan;
    korvane::inflate::BlockScan limited;
    for (const std::uint64_t start : from) {
        const bool found = korvane::inflate::scanForBlocks(data, size, start, 64,
                                                           {.maxSymbols = kMaxSymbols}, scan);
        // With fewer steps: never more than that, and what it finds is what the full search finds.
        const std::uint64_t steps = scan.steps / 2 + size % 7;
        if (korvane::inflate::scanForBlocks(
                data, size, start, 64, {.maxSymbols = kMaxSymbols, .maxSteps = steps}, limited))
            check(found && limited.startBit == scan.startBit &&
                  limited.resumeBit == scan.resumeBit);
        check(limited.steps <= steps);
        if (!found)
            continue;
        check(scan.startBit >= start && scan.startBit < start + 64);
        check(scan.resumeBit > scan.startBit && scan.resumeBit <= std::uint64_t{size} * 8);
        check(scan.symbols.size() <= kMaxSymbols);
        for (const std::uint16_t s : scan.symbols)
            check(s < korvane::inflate::kPlaceholder + korvane::inflate::kDeflateWindow);
        if (!scan.streamEnded) {
            check(scan.symbols.size() >= korvane::inflate::kDeflateWindow);
            for (std::size_t i = scan.symbols.size() - korvane::inflate::kDeflateWindow;
                 i < scan.symbols.size(); ++i)
                check(scan.symbols[i] < korvane::inflate::kPlaceholder);
        }
        // Against zlib, on blocks it decoded without fault from a start it reported.
        std::size_t k = 0;
        while (k < ref.starts.size() && ref.starts[k] != scan.startBit)
            ++k;
        if (k == ref.starts.size() || scan.resumeBit > ref.goodBits)
            continue;
        const std::size_t before = ref.outputAtStart[k];
        for (std::size_t i = 0; i < scan.symbols.size() && before + i < ref.output.size(); ++i) {
            const std::uint16_t s = scan.symbols[i];
            if (s < korvane::inflate::kPlaceholder) {
                check(s == ref.output[before + i]);
            } else {
                const std::size_t back =
                    korvane::inflate::kDeflateWindow - (s - korvane::inflate::kPlaceholder);
                // Before the stream began zlib would have refused it; the scan cannot know.
                if (back <= before)
                    check(ref.output[before - back] == ref.output[before + i]);
            }
        }
    }
    return 0;
}
