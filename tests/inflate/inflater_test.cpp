// The inflate back ends: every one decodes the same streams to the same bytes, and gives the
// same verdict on damaged ones, however the input and output are cut into pieces.
#include "inflate/inflater.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace korvane::test {
namespace {

using inflate::InflateStatus;

// Same seed, same bytes; each byte is the low 8 bits of a Mersenne Twister draw, so the data
// barely compresses.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Appends numbered lines until there are at least n bytes, then cuts to exactly n, so the text
// compresses well and every length is deterministic.
std::string text(std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919 % 10007) + " of the GP2X package list\n";
    s.resize(n);
    return s;
}

// End: the stream finished; Cut: input ran out first; Damaged: any other status but More; Hang:
// the call limit passed.
enum class Verdict { End, Cut, Damaged, Hang };

struct Decoded {
    Verdict verdict = Verdict::Hang;
    std::string output;
    // Bytes not consumed at the verdict, those still held by the inflater plus those never fed;
    // set only for End and Damaged.
    std::size_t inputLeft = 0;
};

// Feeds the stream as the engine does: a new piece only when the last is used up; the stream
// counts as cut when its input is gone and a call with room to spare brought no end.
template <typename I>
Decoded decode(I& inflater, const std::string& stream, std::size_t inPiece, std::size_t outRoom) {
    Decoded d;
    const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
    std::vector<unsigned char> out(outRoom);
    std::size_t at = 0;
    bool outputFull = false;
    for (int calls = 0; calls < 10'000'000; ++calls) {
        // Cut is judged only after a call left room unused, because a full buffer may hide pending
        // output, so another call follows. An empty stream is Cut before any call.
        if (inflater.inputLeft() == 0 && at == stream.size() && !outputFull) {
            d.verdict = Verdict::Cut;
            return d;
        }
        // Feeding only when the inflater holds nothing mirrors the engine and makes pieces end in
        // the middle of symbols.
        if (inflater.inputLeft() == 0 && at < stream.size()) {
            const std::size_t n = std::min(inPiece, stream.size() - at);
            inflater.feed(data + at, n);
            at += n;
        }
        const auto step = inflater.inflate(out.data(), out.size());
        d.output.append(reinterpret_cast<const char*>(out.data()), step.written);
        outputFull = step.written == out.size();
        if (step.status != InflateStatus::More) {
            d.verdict = step.status == InflateStatus::End ? Verdict::End : Verdict::Damaged;
            d.inputLeft = inflater.inputLeft() + (stream.size() - at);
            return d;
        }
    }
    // Ten million calls without End or Damaged leave the default Hang.
    return d;
}

template <typename I> class InflaterTest : public ::testing::Test {};

#if KORVANE_HAVE_ISAL
using Backends = ::testing::Types<inflate::ZlibInflater, inflate::IsalInflater>;
#else
using Backends = ::testing::Types<inflate::ZlibInflater>;
#endif
TYPED_TEST_SUITE(InflaterTest, Backends);

TYPED_TEST(InflaterTest, DecodesEveryKindOfBlockInAnyPieces) {
    // 3 MiB of output takes many 256 KiB output rooms.
    const std::string big = text(3 << 20);
    const struct {
        const char* name;
        std::string data;
        int level;
        int strategy;
    } streams[] = {
        {"empty", "", 6, Z_DEFAULT_STRATEGY},
        {"one byte", "x", 6, Z_DEFAULT_STRATEGY},
        {"stored blocks", randomBytes(200'000, 1), 0, Z_DEFAULT_STRATEGY},
        {"incompressible through dynamic blocks", randomBytes(300'000, 2), 9, Z_DEFAULT_STRATEGY},
        {"fixed codes", text(100'000), 6, Z_FIXED},
        {"Huffman only", text(100'000), 6, Z_HUFFMAN_ONLY},
        {"runs of one byte", std::string(1 << 20, 'a'), 9, Z_RLE},
        {"3 MiB of text", big, 6, Z_DEFAULT_STRATEGY},
    };
    const struct {
        const char* name;
        std::size_t inPiece;
        std::size_t outRoom;
    } pieces[] = {
        {"whole", 1 << 24, 1 << 24},  {"the engine's 256 KiB buffers", 256 << 10, 256 << 10},
        {"one byte in", 1, 64 << 10}, {"one byte out", 1 << 20, 1},
        {"odd sizes", 4099, 333},
    };
    // One inflater serves every case, so each reset must clear all state left by the last stream.
    TypeParam inflater;
    for (const auto& s : streams) {
        const std::string stream = deflateRaw(s.data, s.level, s.strategy);
        for (const auto& p : pieces) {
            // Skips the 1 MiB run and the 3 MiB text when they are fed one byte at a time or
            // drained into 1 or 333 bytes.
            if (s.data.size() > 400'000 && (p.inPiece == 1 || p.outRoom < 1000))
                continue; // a call per byte of megabytes proves nothing more
            SCOPED_TRACE(std::string(s.name) + ", " + p.name);
            inflater.reset();
            const Decoded d = decode(inflater, stream, p.inPiece, p.outRoom);
            EXPECT_EQ(d.verdict, Verdict::End);
            EXPECT_TRUE(d.output == s.data) << d.output.size() << " bytes of " << s.data.size();
        }
    }
}

TYPED_TEST(InflaterTest, OutputThatExactlyFillsTheRoomStillEnds) {
    // Nothing but the end marker may be left once the last output filled the buffer.
    const std::string data = text(256 << 10);
    const std::string stream = deflateRaw(data, 6, Z_DEFAULT_STRATEGY);
    TypeParam inflater;
    // The room equals the data size and the input comes whole, so one call can fill the buffer
    // exactly. decode then calls again, and only End may follow.
    const Decoded d = decode(inflater, stream, stream.size(), data.size());
    EXPECT_EQ(d.verdict, Verdict::End);
    EXPECT_TRUE(d.output == data);
}

TYPED_TEST(InflaterTest, DamagedStreamsGetTheirVerdict) {
    const std::string data = text(200'000);
    const std::string good = deflateRaw(data, 6, Z_DEFAULT_STRATEGY);
    const std::string dictionary = text(30'000);
    // 0x07 sets the final bit and type bits 11, the reserved type 3. The stored row gives length 5
    // with a check of 0, not its complement. The dictionary row's matches reach into text the
    // inflater never got. Junk after the last block still ends.
    const struct {
        const char* name;
        std::string stream;
        Verdict verdict;
    } rows[] = {
        {"no bytes at all", "", Verdict::Cut},
        {"cut after its first byte", good.substr(0, 1), Verdict::Cut},
        {"cut in the middle", good.substr(0, good.size() / 2), Verdict::Cut},
        {"cut before its last byte", good.substr(0, good.size() - 1), Verdict::Cut},
        {"block type 3", "\x07", Verdict::Damaged},
        {"stored block whose length check fails", std::string("\x01\x05\x00\x00\x00", 5),
         Verdict::Damaged},
        {"distance before the start of the output",
         deflateRaw(dictionary, 6, Z_DEFAULT_STRATEGY, dictionary), Verdict::Damaged},
        {"bytes after the last block", good + "trailing junk", Verdict::End},
    };
    TypeParam inflater;
    for (const auto& row : rows) {
        // Each row is fed whole and in 1000-byte pieces, so a verdict cannot depend on where the
        // input is cut.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            inflater.reset();
            const Decoded d = decode(inflater, row.stream, piece, 64 << 10);
            EXPECT_EQ(d.verdict, row.verdict);
            if (row.verdict == Verdict::End) {
                EXPECT_TRUE(d.output == data);
            }
        }
    }
}

TYPED_TEST(InflaterTest, ResetAfterADamagedStreamDecodesTheNextOne) {
    const std::string data = text(50'000);
    const std::string good = deflateRaw(data, 6, Z_DEFAULT_STRATEGY);
    TypeParam inflater;
    // The first two verdicts are ignored. Only the third decode, after resets from a Damaged and a
    // Cut stream, must succeed.
    decode(inflater, "\x07", 1, 1024);
    inflater.reset();
    decode(inflater, good.substr(0, good.size() / 3), 1000, 1024);
    inflater.reset();
    const Decoded d = decode(inflater, good, 1000, 1024);
    EXPECT_EQ(d.verdict, Verdict::End);
    EXPECT_TRUE(d.output == data);
}

#if KORVANE_HAVE_ISAL
// Streams with one byte changed: ISA-L must call each one what zlib calls it, or an entry would
// pass on one back end and fail on the other.
TEST(InflaterBackends, AgreeOnEveryMutatedStream) {
    // Text around random bytes mixes well-compressed and near-raw data for the mutations to hit.
    const std::string data = text(20'000) + randomBytes(5'000, 3) + text(20'000);
    const std::string good = deflateRaw(data, 9, Z_DEFAULT_STRATEGY);
    const std::string fixed = deflateRaw(text(5'000), 6, Z_FIXED);
    std::mt19937 rng(12);
    inflate::ZlibInflater zlib;
    inflate::IsalInflater isal;
    for (const std::string* base : {&good, &fixed}) {
        for (int i = 0; i < 2000; ++i) {
            std::string stream = *base;
            // Headers of dynamic blocks lie near the front; hit them more often.
            const std::size_t at =
                i % 2 ? rng() % std::min<std::size_t>(stream.size(), 200) : rng() % stream.size();
            // Flips one bit of the chosen byte, so every case differs from its base by exactly one
            // bit.
            stream[at] = static_cast<char>(stream[at] ^ (1 << (rng() % 8)));
            SCOPED_TRACE("byte " + std::to_string(at) + " of stream, case " + std::to_string(i));
            zlib.reset();
            isal.reset();
            const Decoded z = decode(zlib, stream, 4096, 32 << 10);
            const Decoded s = decode(isal, stream, 4096, 32 << 10);
            // Cast to int so a failure prints both verdicts as numbers. ASSERT ends the test at
            // the first disagreement, which the trace names.
            ASSERT_EQ(static_cast<int>(s.verdict), static_cast<int>(z.verdict));
            // Outputs are compared only when both ended; for other verdicts only the verdict must
            // match.
            if (z.verdict == Verdict::End) {
                ASSERT_TRUE(s.output == z.output);
            }
        }
    }
}

TEST(InflaterBackends, Crc32IsTheSameOnBoth) {
    const std::string data = randomBytes(70'000, 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // Lengths sit on both sides of 16 and 64, and 70'000 - 5 keeps offset 5 inside the buffer: 5 +
    // 69'995 = 70'000.
    for (const std::size_t length : {0, 1, 3, 15, 16, 17, 63, 64, 65, 255, 4096, 70'000 - 5}) {
        for (const std::size_t offset : {0, 1, 5}) {
            SCOPED_TRACE(std::to_string(length) + " bytes at " + std::to_string(offset));
            EXPECT_EQ(inflate::isalCrc32(0, p + offset, length),
                      inflate::zlibCrc32(0, p + offset, length));
            // Seeding with the CRC of the first 100 bytes checks that both continue a running CRC
            // the same way.
            const std::uint32_t seed = inflate::zlibCrc32(0, p, 100);
            EXPECT_EQ(inflate::isalCrc32(seed, p + offset, length),
                      inflate::zlibCrc32(seed, p + offset, length));
        }
    }
}
#endif

} // namespace
} // namespace korvane::test
