// One deflate stream decoded in two parts: the scan that finds a block start in the middle, and
// ISA-L stopped at that start and started again from it. Block starts are taken from zlib,
// which reports each one.
#include "inflate/block_scan.h"
#include "inflate/inflater.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>
#include <zlib.h>

namespace korvane::test {
namespace {

// bit is the stream offset, in bits, of a block's header; outputBefore is how many bytes decode
// before that block.
struct BlockStart {
    std::uint64_t bit;
    std::uint64_t outputBefore;
};

// Every block start after the first, as zlib's inflate finds them.
std::vector<BlockStart> blockStarts(const std::string& stream) {
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header and a 32 KiB window.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<BlockStart> starts;
    std::vector<unsigned char> out(1 << 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    // Each Z_BLOCK call returns at a block boundary or when the output buffer fills. The buffer is
    // reused because only the counts matter.
    for (int rc = Z_OK; rc == Z_OK;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = ::inflate(&z, Z_BLOCK);
        // Bit 128 of data_type marks a stop at a block boundary, and bit 64 marks the last block.
        // The low 3 bits are the unused bits of the last byte taken. For example, total_in 1000
        // with 3 unused bits gives bit 7997. total_out > 0 leaves out the first block, and
        // avail_out > 0 keeps only stops that left room in the output.
        if ((z.data_type & 128) && !(z.data_type & 64) && z.total_out > 0 && z.avail_out > 0)
            starts.push_back({8 * z.total_in - (z.data_type & 7), z.total_out});
    }
    inflateEnd(&z);
    // One boundary can be reported by consecutive calls. The starts are in order, so dropping
    // adjacent entries with equal bits removes every duplicate.
    starts.erase(
        std::unique(starts.begin(), starts.end(), [](auto& a, auto& b) { return a.bit == b.bit; }),
        starts.end());
    return starts;
}

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(BlockScan, FindsTheNextBlockStartAndDecodesOnToAKnownWindow) {
    const std::string data = letterLines(3 << 20, 1);
    const std::string stream = deflateRaw(data);
    const auto starts = blockStarts(stream);
    ASSERT_GT(starts.size(), 10u);
    // One start a third of the way in, and one just past halfway, offset by 5 bits so that it does
    // not fall on a byte boundary.
    for (const std::uint64_t from : {stream.size() * 8 / 3, stream.size() * 8 / 2 + 5}) {
        inflate::BlockScan scan;
        ASSERT_TRUE(inflate::scanForBlocks(bytes(stream), stream.size(), from, 1 << 20,
                                           {.maxSymbols = 1 << 20}, scan));
        // The scan must land on the first real block start at or after the bit it was given.
        const auto first = std::find_if(starts.begin(), starts.end(),
                                        [&](const BlockStart& s) { return s.bit >= from; });
        ASSERT_NE(first, starts.end());
        EXPECT_EQ(scan.startBit, first->bit);
        // resumeBit must be one of zlib's block starts, never a point inside a block.
        const auto resume = std::find_if(starts.begin(), starts.end(), [&](const BlockStart& s) {
            return s.bit == scan.resumeBit;
        });
        ASSERT_NE(resume, starts.end()) << "resumes inside a block";
        // The symbols cover exactly the output from the found start up to the resume point.
        ASSERT_EQ(scan.symbols.size(), resume->outputBefore - first->outputBefore);
        bool placeholders = false;
        for (std::size_t i = 0; i < scan.symbols.size(); ++i) {
            const std::uint16_t symbol = scan.symbols[i];
            const std::size_t at = first->outputBefore + i;
            // A symbol below kPlaceholder is a literal byte. A symbol at or above it stands for a
            // byte of the unknown window: kPlaceholder + 5 means data[outputBefore -
            // kDeflateWindow + 5].
            const auto byte = symbol < inflate::kPlaceholder
                                  ? symbol
                                  : static_cast<unsigned char>(
                                        data[first->outputBefore - inflate::kDeflateWindow +
                                             (symbol - inflate::kPlaceholder)]);
            placeholders |= symbol >= inflate::kPlaceholder;
            ASSERT_EQ(byte, static_cast<unsigned char>(data[at])) << "symbol " << i;
        }
        // At least one back-reference must have reached before the start; otherwise the window
        // mapping went untested.
        EXPECT_TRUE(placeholders);
        // The last kDeflateWindow symbols must all be literals, so that they form a fully known
        // window to resume from.
        for (std::size_t i = scan.symbols.size() - inflate::kDeflateWindow; i < scan.symbols.size();
             ++i)
            ASSERT_LT(scan.symbols[i], inflate::kPlaceholder);
    }
}

// None of these streams holds a block with dynamic codes for the scan to find: random bytes, level
// 0's stored blocks, and Z_FIXED's fixed codes.
TEST(BlockScan, RefusesWhatIsNoBlockStart) {
    const std::string data = letterLines(1 << 20, 2);
    const struct {
        const char* name;
        std::string stream;
    } rows[] = {
        {"incompressible bytes", noise(1 << 18, 3)},
        {"stored blocks only", deflateRaw(data, 0)},
        {"fixed codes only", deflateRaw(data, 6, Z_FIXED)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        inflate::BlockScan scan;
        EXPECT_FALSE(inflate::scanForBlocks(bytes(row.stream), row.stream.size(), 100,
                                            row.stream.size() * 8, {.maxSymbols = 1 << 20}, scan));
    }
    // Too few symbols allowed to reach a known window; a phrase copied on and on from one
    // occurrence to the next keeps placeholders in every window.
    const std::string stream = deflateRaw(data);
    // Seven words drawn at random make every phrase recur within the window, so copies keep
    // reaching back before the start.
    static const char* const words[] = {"GP2X ",   "emulator ", "package ", "folder ",
                                        "update ", "archive ",  "list\n"};
    std::mt19937 rng(5);
    std::string phrases;
    while (phrases.size() < (1 << 20))
        phrases += words[rng() % 7];
    const std::string repeating = deflateRaw(phrases);
    for (const auto& [name, deflated, maxSymbols] :
         {std::tuple{"few symbols allowed", &stream, std::size_t{20'000}},
          std::tuple{"phrases repeated throughout", &repeating, std::size_t{1} << 19}}) {
        SCOPED_TRACE(name);
        inflate::BlockScan scan;
        // Each scan starts halfway through the stream (size * 4 bits).
        EXPECT_FALSE(inflate::scanForBlocks(bytes(*deflated), deflated->size(),
                                            deflated->size() * 4, 1 << 20,
                                            {.maxSymbols = maxSymbols}, scan));
    }
}

TEST(BlockScan, StopsWhenItsStepsRunOutOrItIsCancelled) {
    // The 300 decoys come first, so the only real block start lies at the beginning of the deflate
    // stream behind them.
    const std::string blocks = decoyBlocks(300);
    const std::string decoys = blocks + deflateRaw(letterLines(1 << 20, 6));
    const auto scanDecoys = [&](const inflate::ScanLimits& limits, inflate::BlockScan& scan) {
        return inflate::scanForBlocks(bytes(decoys), decoys.size(), 0, 8 * decoys.size(), limits,
                                      scan);
    };
    inflate::BlockScan scan;
    // Unlimited, it takes every decoy to its end, and then the stream behind them.
    ASSERT_TRUE(scanDecoys({.maxSymbols = 1 << 20}, scan));
    EXPECT_EQ(scan.startBit, 8 * blocks.size());
    const std::uint64_t unlimited = scan.steps;
    // The floor is 300 * 300 / 2 = 45,000 times kBlockSteps, which is quadratic in the number of
    // decoys.
    EXPECT_GT(unlimited, 300 * 300 / 2 * inflate::kBlockSteps);
    // Each budget below the unlimited count must make the scan fail, without going over the budget
    // and stopping no more than 512 steps short of it.
    for (const std::uint64_t steps : {unlimited - 1000, unlimited / 10, std::uint64_t{1}}) {
        SCOPED_TRACE(steps);
        EXPECT_FALSE(scanDecoys({.maxSymbols = 1 << 20, .maxSteps = steps}, scan));
        EXPECT_LE(scan.steps, steps);
        EXPECT_GE(scan.steps + 512, steps) << "stopped before its steps ran out";
    }
    // The flag is set before the call, so the scan must give up almost at once.
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(scanDecoys({.maxSymbols = 1 << 20, .cancelled = &cancelled}, scan));
    EXPECT_LT(scan.steps, 100u);
}

#if KORVANE_HAVE_ISAL
// Input that ends exactly at a block start leaves ISA-L between blocks, and only there.
TEST(BlockScan, IsalStopsAtABlockStartAndResumesFromIt) {
    const std::string data = letterLines(2 << 20, 4);
    const std::string stream = deflateRaw(data);
    const auto starts = blockStarts(stream);
    ASSERT_GT(starts.size(), 10u);
    inflate::Inflater inflater(inflate::InflateBackend::Isal);
    std::vector<unsigned char> out(256 << 10);
    // Samples about twelve block starts, beginning at index 1 and stepping by starts.size() / 12,
    // or by 1 when there are fewer than 12.
    for (std::size_t k = 1; k < starts.size(); k += std::max<std::size_t>(1, starts.size() / 12)) {
        const BlockStart at = starts[k];
        // Stops exactly at the block start, 3 bits after it, and 9 bits before it.
        for (const std::uint64_t stop : {at.bit, at.bit + 3, at.bit - 9}) {
            SCOPED_TRACE("block " + std::to_string(k) + ", stop at " + std::to_string(stop));
            inflater.reset();
            std::string decoded;
            // Feeds whole bytes up to the stop. For example, stop 8003 gives 1001 bytes, which run
            // 5 bits past it.
            const std::size_t fed = static_cast<std::size_t>((stop + 7) / 8);
            for (std::size_t i = 0; i < fed; i += 100'000) {
                inflater.feed(bytes(stream) + i, std::min<std::size_t>(100'000, fed - i));
                // Drains the output until a call leaves room in out, meaning the input fed so far
                // is used up.
                for (bool full = true; full;) {
                    const auto step = inflater.inflate(out.data(), out.size());
                    // The input ends mid-stream, so every call must still ask for more.
                    ASSERT_EQ(step.status, inflate::InflateStatus::More);
                    decoded.append(reinterpret_cast<char*>(out.data()), step.written);
                    full = step.written == out.size();
                }
            }
            std::uint64_t held = 0;
            // held bits have been taken in but not decoded, so 8 * fed - held is the bit the
            // inflater stands at.
            const bool between = inflater.atBlockStart(held);
            if (stop == at.bit) {
                ASSERT_TRUE(between);
                EXPECT_EQ(8 * fed - held, at.bit);
                EXPECT_EQ(decoded.size(), at.outputBefore);
            } else {
                // At the other stops, the inflater must not claim to be between blocks exactly at
                // the stop.
                EXPECT_FALSE(between && 8 * fed - held == stop);
            }
        }
        // Started afresh at the block, with the 32 KiB before it, ISA-L decodes the rest.
        const std::size_t byteAt = static_cast<std::size_t>(at.bit / 8);
        // resumeAt takes the 32 KiB of output before the block, the byte holding the block's first
        // bit, and that bit's offset. Feeding then goes on from the next byte.
        ASSERT_TRUE(inflater.resumeAt(bytes(data) + at.outputBefore - inflate::kDeflateWindow,
                                      inflate::kDeflateWindow, bytes(stream)[byteAt],
                                      static_cast<unsigned>(at.bit % 8)));
        inflater.feed(bytes(stream) + byteAt + 1, stream.size() - byteAt - 1);
        std::string rest;
        // Ends on any status other than More, or on a call that writes nothing.
        for (;;) {
            const auto step = inflater.inflate(out.data(), out.size());
            rest.append(reinterpret_cast<char*>(out.data()), step.written);
            if (step.status != inflate::InflateStatus::More || step.written == 0)
                break;
        }
        // The strings are compared whole, so only the size is printed on failure, not megabytes of
        // text.
        EXPECT_TRUE(rest == data.substr(at.outputBefore)) << rest.size();
    }
}
#endif

} // namespace
} // namespace korvane::test
