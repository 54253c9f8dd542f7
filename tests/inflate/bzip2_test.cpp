// Our bzip2 decoder against libbz2: the same bytes from every shape of stream libbz2 makes, the
// same verdict on damaged and hand-made ones, and the blocks decoded ahead on other threads
// never change what a single pass gives, also where a block's data holds a block's magic.
#include "bzip2_streams.h"
#include "bzip2_writer.h"
#include "inflate/bzip2_decoder.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

namespace korvane::test {
namespace {

using inflate::Bzip2Result;

struct Decoded {
    Bzip2Result result = Bzip2Result::Damaged;
    std::string bytes;
    bool operator==(const Decoded&) const = default;
};

// The bytes in a string; the first commit waits `pause`.
class Collect final : public inflate::Bzip2Output {
public:
    Collect(std::string& bytes, std::chrono::milliseconds pause) : m_bytes(bytes), m_pause(pause) {}
    unsigned char* next() override { return m_buffer.data(); }
    void commit(std::size_t length) override {
        std::this_thread::sleep_for(std::exchange(m_pause, std::chrono::milliseconds(0)));
        m_bytes.append(reinterpret_cast<const char*>(m_buffer.data()), length);
    }

private:
    std::string& m_bytes;
    std::chrono::milliseconds m_pause;
    std::vector<unsigned char> m_buffer = std::vector<unsigned char>(256 * 1024);
};

// helpers: 0 for the single pass, else how many idle cores the decoder is told of.
Decoded decode(inflate::Bzip2Decoder& decoder, const std::string& stream, unsigned helpers,
               std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    const inflate::ReadAt read = [&](std::uint64_t at, unsigned char* to, std::size_t length) {
        length = std::min<std::size_t>(length, stream.size() - at);
        std::memcpy(to, stream.data() + at, length);
        return length;
    };
    const inflate::IdleCores idle = [helpers] { return helpers; };
    Decoded decoded;
    Collect out(decoded.bytes, pause);
    decoded.result =
        decoder.decode(read, stream.size(), out, helpers > 0 ? idle : inflate::IdleCores{});
    return decoded;
}

Decoded decode(const std::string& stream, unsigned helpers = 0) {
    inflate::Bzip2Decoder decoder;
    return decode(decoder, stream, helpers);
}

// Ours, alone and with helpers, alike; and libbz2's verdict: the same where either reaches
// the end, and ours never writes what libbz2 would not.
Decoded decodeAgreeing(const std::string& stream) {
    const Decoded alone = decode(stream);
    EXPECT_EQ(decode(stream, 3), alone) << "the helpers changed the result";
    const Libbz2Decoded oracle = libbz2Decode(stream);
    EXPECT_EQ(alone.result == Bzip2Result::Ended, oracle.ended);
    EXPECT_TRUE(oracle.bytes.compare(0, alone.bytes.size(), alone.bytes) == 0);
    if (oracle.ended) {
        EXPECT_TRUE(alone.bytes == oracle.bytes);
    }
    return alone;
}

std::string text(std::size_t size, unsigned seed) {
    static const char* const words[] = {"GP2X ",  "emulator ", "package ", "the ", "of ",
                                        "list\n", "NES ",      "Neo Geo ", "0.3 ", "update "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size)
        s += words[rng() % 10];
    s.resize(size);
    return s;
}

std::string runs(std::size_t size) {
    std::string s;
    for (unsigned i = 0; s.size() < size; ++i)
        s += std::string(i % 700, static_cast<char>('a' + i % 3)) + "|";
    s.resize(size);
    return s;
}

TEST(Bzip2, DecodesEveryShapeLibbz2Makes) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += std::string(1 + c % 7, static_cast<char>(c));
    const struct {
        const char* name;
        std::string data;
        int level;
    } cases[] = {
        {"empty", "", 9},
        {"one byte", "x", 9},
        {"a run of 4", "aaaa", 9},
        {"a run of 5", "aaaaa", 9},
        {"a run of 259, the longest one count holds", std::string(259, 'r'), 9},
        {"a run of 260", std::string(260, 'r'), 9},
        {"runs of up to 700 between others", runs(200000), 1},
        {"every byte value, in runs", all, 9},
        {"noise: six tables, long codes", noise(250000, 3), 1},
        {"text in blocks of 100 kB", text(1000000, 1), 1},
        {"text in blocks of 900 kB", text(2000000, 2), 9},
        {"zeros, each block far larger expanded", std::string(30 << 20, '\0'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = bzip2(c.data, c.level);
        const Decoded decoded = decodeAgreeing(stream);
        EXPECT_EQ(decoded.result, Bzip2Result::Ended);
        EXPECT_TRUE(decoded.bytes == c.data);
    }
}

TEST(Bzip2, LaterBlocksAreDecodedAheadWhileCoresAreIdle) {
    const std::string data = text(3000000, 4);
    const std::string stream = bzip2(data, 1);
    const std::uint64_t before = inflate::bzip2BlocksDecodedAhead();
    EXPECT_EQ(decode(stream, 0).bytes.size(), data.size());
    EXPECT_EQ(inflate::bzip2BlocksDecodedAhead(), before);
    inflate::Bzip2Decoder decoder;
    EXPECT_TRUE(decode(decoder, stream, 3).bytes == data);
    EXPECT_GT(inflate::bzip2BlocksDecodedAhead(), before);
    EXPECT_EQ(decoder.wasted(), 0u);
}

// The output of each block alone, and of the blocks before each.
std::vector<std::string> outputsOf(const std::vector<Bzip2BlockBits>& blocks) {
    std::vector<std::string> outputs;
    for (const auto& block : blocks)
        outputs.push_back(libbz2Decode(bzip2StreamOf({block}, '1')).bytes);
    return outputs;
}

std::string flipped(std::string stream, std::size_t bit) {
    stream[bit / 8] = static_cast<char>(stream[bit / 8] ^ (0x80 >> (bit % 8)));
    return stream;
}

// A block built by hand that decodes, its CRC taken from what libbz2 makes of it.
Bzip2BlockParts withTrueCrc(Bzip2BlockParts parts) {
    const std::string stream = bzip2StreamOf({writeBzip2Block(parts)}, '1');
    parts.crc = bzip2CrcOf(libbz2Decode(stream).bytes);
    return parts;
}

// "ab" in a block of its own: a move-to-front index, a run of two, the end.
Bzip2BlockParts smallBlock() {
    Bzip2BlockParts parts;
    parts.used = "ab";
    parts.lengths = {2, 2, 2, 2};
    parts.symbols = {2, 1, 3};
    return withTrueCrc(parts);
}

// Three blocks of text, and where they lie.
class Bzip2Damage : public ::testing::Test {
protected:
    struct Case {
        const char* name;
        std::string stream;
        Bzip2Result result;
        std::string written;
    };
    static void expectVerdicts(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Decoded decoded = decodeAgreeing(c.stream);
            EXPECT_EQ(decoded.result, c.result);
            EXPECT_EQ(decoded.bytes.size(), c.written.size());
            EXPECT_TRUE(decoded.bytes == c.written);
        }
    }

    const std::vector<Bzip2BlockBits> real = bzip2BlocksOf(bzip2(text(250000, 5), 1));
    const std::vector<std::string> out = outputsOf(real);
    const std::string stream = bzip2StreamOf(real, '1');
    const std::size_t second = 32 + real.at(0).bits;
    const std::size_t third = second + real.at(1).bits;
    const std::size_t end = third + real.at(2).bits;
};

TEST_F(Bzip2Damage, StreamsCutOrDamagedGetTheSinglePassVerdict) {
    const std::string all = out[0] + out[1] + out[2];
    expectVerdicts({
        {"cut in the header", stream.substr(0, 2), Bzip2Result::EndedEarly, ""},
        {"cut in the second block", stream.substr(0, second / 8 + 1000), Bzip2Result::EndedEarly,
         out[0]},
        {"cut before the stream's end", stream.substr(0, end / 8), Bzip2Result::EndedEarly,
         out[0] + out[1]},
        {"cut in the stream's CRC", stream.substr(0, end / 8 + 8), Bzip2Result::EndedEarly, all},
        {"no bzip2 stream", "PK\3\4 and the rest of a ZIP", Bzip2Result::Damaged, ""},
        {"blocks of size 0", "BZh0" + stream.substr(4), Bzip2Result::Damaged, ""},
        {"a block magic damaged", flipped(stream, third + 20), Bzip2Result::Damaged,
         out[0] + out[1]},
        {"a block's CRC wrong", flipped(stream, second + 60), Bzip2Result::Damaged, out[0]},
        {"the stream's CRC wrong", flipped(stream, end + 70), Bzip2Result::Damaged, all},
        {"a bit of a block's data flipped", flipped(stream, third + 4000), Bzip2Result::Damaged,
         out[0] + out[1]},
        {"a block randomised, the obsolete form", flipped(stream, second + 80),
         Bzip2Result::Randomised, out[0]},
        {"a second stream after the end", stream + stream, Bzip2Result::Ended, all},
        {"garbage after the end", stream + "garbage", Bzip2Result::Ended, all},
    });
}

// A block made by hand between two sound ones: its tables or counts wrong.
TEST_F(Bzip2Damage, BadTablesAndCountsAreDamage) {
    const struct {
        const char* name;
        std::function<void(Bzip2BlockParts&)> change;
    } changes[] = {
        {"the start past the block's end", [](Bzip2BlockParts& p) { p.origin = 3; }},
        {"no byte in use", [](Bzip2BlockParts& p) { p.used = ""; }},
        {"one table", [](Bzip2BlockParts& p) { p.tables = 1; }},
        {"seven tables", [](Bzip2BlockParts& p) { p.tables = 7; }},
        {"no selector", [](Bzip2BlockParts& p) { p.selectorCount = 0; }},
        {"a selector beyond the tables", [](Bzip2BlockParts& p) { p.selectorSteps = {2}; }},
        {"a code length of 0",
         [](Bzip2BlockParts& p) {
             p.lengths = {0, 2, 2, 2};
         }},
        {"a code length of 21",
         [](Bzip2BlockParts& p) {
             p.lengths = {20, 21, 2, 2};
             p.symbols = {2, 3};
         }},
        {"bits that no code holds",
         [](Bzip2BlockParts& p) {
             p.lengths = {2, 2, 2, 3}; // 00, 01, 10 and 110: no 111
             p.symbols = {2};
             p.tail = {0b111, 3};
         }},
        {"a run past the block's size",
         [](Bzip2BlockParts& p) { p.symbols = std::vector<unsigned>(20, 1); }},
        {"more bytes than a block holds",
         [](Bzip2BlockParts& p) {
             p.symbols = std::vector<unsigned>(100001, 2);
             p.symbols.push_back(3);
         }},
        {"more symbols than selectors",
         [](Bzip2BlockParts& p) {
             p.symbols = std::vector<unsigned>(60, 2);
             p.symbols.push_back(3);
             p.selectorCount = 1;
         }},
    };
    std::vector<Case> cases;
    for (const auto& change : changes) {
        Bzip2BlockParts parts = smallBlock();
        change.change(parts);
        cases.push_back({change.name,
                         bzip2StreamOf({real[0], writeBzip2Block(parts), real[1]}, '1'),
                         Bzip2Result::Damaged, out[0]});
    }
    expectVerdicts(cases);
}

// A run of n as RUNA and RUNB, the digits 1 and 2 of n in bijective base 2, lowest first.
std::vector<unsigned> runDigits(std::uint32_t n) {
    std::vector<unsigned> digits;
    for (; n > 0; n = (n - 1) / 2)
        digits.push_back(n % 2 == 1 ? 0 : 1);
    return digits;
}

// What a strict decoder would refuse and bzip2 takes.
TEST(Bzip2, OddButSoundBlocksDecodeAsLibbz2DecodesThem) {
    const struct {
        const char* name;
        std::function<void(Bzip2BlockParts&)> change;
    } cases[] = {
        {"selectors past the 18,002 a block can use",
         [](Bzip2BlockParts& p) { p.selectorCount = 18010; }},
        {"an over-full code, its last codes out of reach",
         [](Bzip2BlockParts& p) {
             p.lengths = {1, 3, 2, 1};
             p.symbols = {0, 3};
         }},
        {"an incomplete code",
         [](Bzip2BlockParts& p) {
             p.lengths = {2, 2, 2, 3};
         }},
        {"codes of 20 bits",
         [](Bzip2BlockParts& p) {
             p.lengths = {20, 20, 20, 20};
         }},
        // One byte value all through: the order is a cycle of one for each byte, which the
        // walk from the start goes round 70,000 times.
        {"one run as the whole block",
         [](Bzip2BlockParts& p) {
             p.used = "a";
             p.lengths = {2, 2, 1};
             p.symbols = runDigits(70000);
             p.symbols.push_back(2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bzip2BlockParts parts = smallBlock();
        c.change(parts);
        const std::string stream = bzip2StreamOf({writeBzip2Block(withTrueCrc(parts))}, '1');
        ASSERT_TRUE(libbz2Decode(stream).ended);
        EXPECT_EQ(decodeAgreeing(stream).result, Bzip2Result::Ended);
    }
}

// The symbols that decode from `bits` with a code where k ones and a zero are the symbol of
// length k + 1 (move-to-front indices up to 17 long, then the runs' two digits, then the end):
// any bits without 19 ones in a row, ended with a zero.
std::vector<unsigned> ladderSymbols(const std::string& bytes, std::size_t bits) {
    std::vector<unsigned> symbols;
    unsigned ones = 0;
    for (std::size_t i = 0; i <= bits; ++i) {
        const bool one =
            i < bits && ((static_cast<unsigned char>(bytes[i / 8]) >> (7 - i % 8)) & 1);
        if (one) {
            ++ones;
            continue;
        }
        if (ones >= 19)
            throw std::logic_error("19 ones in a row");
        symbols.push_back(ones < 17 ? ones + 2 : ones - 17);
        ones = 0;
    }
    return symbols;
}

// A block whose data holds these bits: its code makes any bits without 19 ones in a row
// decode, and ends with the block's end code.
Bzip2BlockBits blockAround(const BitWriter& inside) {
    Bzip2BlockParts outer;
    outer.used = "abcdefghijklmnopqr";
    outer.lengths = {18, 19};
    for (int length = 1; length <= 17; ++length)
        outer.lengths.push_back(length);
    outer.lengths.push_back(20);
    outer.symbols = ladderSymbols(inside.bytes(), inside.bits());
    outer.symbols.push_back(19);
    return writeBzip2Block(withTrueCrc(outer));
}

bool fitsInsideABlock(const Bzip2BlockBits& block) {
    try {
        ladderSymbols(block.bytes, block.bits);
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

// Whole blocks, each with its magic and a good CRC, stand inside another block's data: a
// search for the magic finds them, and they must never be taken for the stream's blocks.
TEST(Bzip2, BlocksInsideABlocksDataAreNotTheStreams) {
    BitWriter inside;
    std::vector<Bzip2BlockBits> decoys;
    for (unsigned seed = 10; decoys.size() < 3; ++seed) {
        const Bzip2BlockBits decoy = bzip2BlocksOf(bzip2(text(3000, seed), 1)).at(0);
        if (!fitsInsideABlock(decoy))
            continue;
        ASSERT_EQ(decode(bzip2StreamOf({decoy}, '1')).result, Bzip2Result::Ended);
        // Long enough that the helpers, decoding blocks from every magic, reach the decoys
        // while the block around them still decodes.
        for (int i = 0; i < 1000; ++i)
            inside.put(0, 30);
        inside.append(decoy.bytes, 0, decoy.bits);
        decoys.push_back(decoy);
    }
    std::vector<Bzip2BlockBits> blocks = bzip2BlocksOf(bzip2(text(300000, 6), 1));
    blocks.insert(blocks.begin() + 2, blockAround(inside));
    const std::string stream = bzip2StreamOf(blocks, '1');
    ASSERT_EQ(bzip2BlocksOf(stream).size(), blocks.size() + decoys.size());
    EXPECT_EQ(decodeAgreeing(stream).result, Bzip2Result::Ended);
}

// Blocks of 600 kB that decode, by the hundred inside one block's data: a decoder spends
// what its budget allows on them, then decodes alone, and the result never changes.
TEST(Bzip2, WorkAheadInVainIsCapped) {
    // Text of a short period: a few hundred bytes of bzip2 for 600 kB.
    Bzip2BlockBits decoy;
    for (unsigned period = 50; decoy.bits == 0 || !fitsInsideABlock(decoy); ++period) {
        ASSERT_LT(period, 80u) << "no decoy found";
        const std::string unit = text(period, period);
        std::string periodic;
        while (periodic.size() < 600000)
            periodic += unit;
        decoy = bzip2BlocksOf(bzip2(periodic, 9)).at(0);
    }
    BitWriter inside;
    for (int i = 0; i < 100; ++i)
        inside.append(decoy.bytes, 0, decoy.bits);
    const std::vector<Bzip2BlockBits> first = bzip2BlocksOf(bzip2(text(1000, 7), 9));
    const std::string stream = bzip2StreamOf({first.at(0), blockAround(inside)}, '9');
    const Decoded alone = decode(stream);
    ASSERT_EQ(alone.result, Bzip2Result::Ended);
    // The first block's writing waits, so that the helpers meanwhile take up the decoys.
    inflate::Bzip2Decoder decoder;
    for (int i = 0; i < 40 && decoder.wasted() < inflate::Bzip2Decoder::kWastedWork; ++i)
        ASSERT_EQ(decode(decoder, stream, 3, std::chrono::milliseconds(100)), alone);
    const std::uint64_t spent = decoder.wasted();
    EXPECT_GE(spent, inflate::Bzip2Decoder::kWastedWork);
    EXPECT_LT(spent, 2 * inflate::Bzip2Decoder::kWastedWork);
    EXPECT_EQ(decode(decoder, stream, 3, std::chrono::milliseconds(100)), alone);
    EXPECT_EQ(decoder.wasted(), spent);
}

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(s[at + i]);
    return value;
}

// The public corpus's bzip2 entries, found by their local headers.
TEST(Bzip2, CorpusEntriesDecodeAsLibbz2DecodesThem) {
    namespace fs = std::filesystem;
    const std::string corpus = std::string(KORVANE_ZIP_CORPUS) + "/libzip-regress";
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus << " (set KORVANE_ZIP_CORPUS to its folder)";
    int entries = 0;
    for (const auto& item : fs::directory_iterator(corpus)) {
        std::ifstream in(item.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        const std::string zip = content.str();
        for (std::size_t at = zip.find("PK\3\4"); at != std::string::npos && at + 30 <= zip.size();
             at = zip.find("PK\3\4", at + 4)) {
            if (le(zip, at + 8, 2) != 12)
                continue;
            const std::size_t data = at + 30 + le(zip, at + 26, 2) + le(zip, at + 28, 2);
            if (data > zip.size())
                continue;
            const std::size_t size = std::min<std::size_t>(le(zip, at + 18, 4), zip.size() - data);
            SCOPED_TRACE(item.path().filename().string() + " at " + std::to_string(at));
            decodeAgreeing(zip.substr(data, size));
            ++entries;
        }
    }
    EXPECT_GT(entries, 0);
}

} // namespace
} // namespace korvane::test
