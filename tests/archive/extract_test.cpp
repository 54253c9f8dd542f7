// ExtractFiles: the current-folder effect, names and times, the safe forms, damaged entries
// that never replace good files, and the temporary files a killed extraction leaves.
// extract_posix_test.cpp compares trees and modes with Info-ZIP unzip's and meets symbolic
// links.
#include "archive/entry_decoder.h"
#include "archive/safe_output.h"
#include "bzip2_streams.h"
#include "extract_fixture.h"
#include "inflate/bzip2_decoder.h"
#include "inflate/two_part_decode.h"
#include "inflate/usable_cores.h"
#include "support/os_message.h"
#include "support/process_identity.h"
#include "test_system.h"
#include "tree.h"

#include <climits>
#include <ctime>
#include <filesystem>
#include <zlib.h>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// Both files run past 262144 bytes (256 KiB): 262200 by 56 bytes and 262300 by 156. Each is
// compared in full, so a lost tail of the pending output would show as a shorter file.
TEST_F(Extract, DeflatedEntryWhoseLastOutputFillsTheBufferIsWhole) {
    // Sizes just past the engine's 256 KiB output buffer: the last input is used up while
    // inflate still holds output for one more call.
    ZipBuilder builder;
    builder.file("zeros.bin", std::string(262200, '\0'))
        .file("pkg/as.txt", std::string(262300, 'a'));
    extract(archive(builder), dir.file("out"));
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(readFile(dir.file("out/zeros.bin")), std::string(262200, '\0'));
    EXPECT_EQ(readFile(dir.file("out/pkg/as.txt")), std::string(262300, 'a'));
}

// Each row builds a one-entry archive from a raw stored name, the system that made it (which
// decides how its bytes are read), flags and a central extra field. It then checks that exactly
// the expected file-system path appears under a fresh base folder.
TEST_F(Extract, NamesBecomeFileSystemNames) {
    // The entry is the single byte "x" with external attributes zeroed, so only the name, made-by
    // value, flags and central extra decide the outcome.
    auto named = [](std::string name, std::uint16_t madeBy, std::uint16_t flags = 0,
                    std::string extra = "") {
        ZipEntry e;
        e.name = std::move(name);
        e.data = "x";
        e.versionMadeBy = madeBy;
        e.externalAttributes = 0;
        e.flags = flags;
        e.centralExtra = std::move(extra);
        return e;
    };
    // Builds the Unicode path extra field: a version byte of 1, the little-endian CRC-32 of the
    // stored name it stands for, then the UTF-8 name. The stale row hashes "other" instead of
    // "v.txt", so the CRC no longer matches the stored name and the field must be passed over.
    auto unicodePath = [](const std::string& stored, const std::string& utf8) {
        std::string body(1, '\1');
        putLe32(body, crc32Of(stored));
        return extraField(0x7075, body + utf8);
    };
    struct Row {
        const char* name;
        ZipEntry entry;
        const char* path;
    };
    const Row rows[] = {
        {"CP437 from DOS",
         named("\x81"
               "ber.txt",
               kMadeOnDos),
         "\xc3\xbc"
         "ber.txt"},
        {"CP437 from NTFS", named("caf\x82.txt", kMadeOnNtfs), "caf\xc3\xa9.txt"},
        {"bytes from Unix taken as they are", named("caf\xc3\xa9.txt", kMadeOnUnix),
         "caf\xc3\xa9.txt"},
        {"UTF-8 flag", named("\xc3\xbc.txt", kMadeOnDos, 0x0800), "\xc3\xbc.txt"},
        {"Unicode path field", named("u.txt", kMadeOnDos, 0, unicodePath("u.txt", "\xc3\xbc.txt")),
         "\xc3\xbc.txt"},
        {"stale Unicode path field ignored",
         named("v.txt", kMadeOnDos, 0, unicodePath("other", "\xc3\xbc.txt")), "v.txt"},
        {"backslash separators", named("dir\\sub\\f.txt", kMadeOnDos), "dir/sub/f.txt"},
        {"dot segments folded", named("./a/./b/../c.txt", kMadeOnUnix), "a/c.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ZipBuilder builder;
        builder.add(row.entry);
        // &row - rows is the row's index, so each row extracts into its own folder out-0, out-1, …
        // and an earlier row's file cannot satisfy a later count.
        const std::string base = dir.file(std::string("out-") + std::to_string(&row - rows));
        extract(archive(builder), base);
        EXPECT_TRUE(messages.empty());
        // A count of 1 means the path exists under exactly this spelling; for example
        // "./a/./b/../c.txt" must fold to "a/c.txt", with each "./" dropped and "b/.." cancelled.
        EXPECT_EQ(snapshot(base).count(row.path), 1u);
    }
}

// Names that fold to nothing, or that hold only control bytes, are reported as having no name. The
// summary escapes control bytes as \xNN, so a stored name cannot act on the terminal that shows
// it.
TEST_F(Extract, EntriesWithoutANameAndEscapedNamesInTheSummary) {
    ZipEntry encrypted;
    encrypted.name = "\x1b[2J\x1b]0;title\x07\x7f.txt";
    encrypted.data = "secret";
    // Bit 0 of the general-purpose flags marks the entry encrypted; it is refused with the reason
    // "encrypted", not decrypted.
    encrypted.flags = 0x0001;
    ZipBuilder builder;
    builder.file("a.txt", "a")
        .file("", "no name at all")
        .file("sub/..", "folded away")
        .file("\x01\x02", "only control bytes")
        .add(encrypted)
        .folder("sub/../"); // the base folder itself: nothing to make
    extract(archive(builder), dir.file("out"));
    // Only a.txt lands in the base. The four refused entries, and the folder entry that folds to
    // the base itself, leave nothing behind.
    EXPECT_EQ(snapshot(dir.file("out")).size(), 1u);
    EXPECT_EQ(zip.extractResult(), 2);
    // Refused entries are listed in archive order. The empty name prints as nothing before ": no
    // name", and each control byte prints as a backslash escape.
    EXPECT_EQ(messages, std::vector<std::string>{
                            "4 entries of \"" + dir.file("a.zip") +
                            "\" were not extracted:\n: no name\nsub/..: no name\n\\x01\\x02: no "
                            "name\n\\x1b[2J\\x1b]0;title\\x07\\x7f.txt: encrypted"});
}

// The plain entry's time comes from its DOS date and time read as local time. The copy also
// carries a timestamp extra field whose flag byte 1 says a modification time follows, and that
// value must be the one used.
TEST_F(Extract, ModificationTimesComeFromTheEntry) {
    ZipEntry dos;
    dos.name = "dos.txt";
    dos.data = "d";
    // DOS dates count years from 1980 in bits 9 and up, the month in bits 5-8 and the day in bits
    // 0-4: (41 << 9) | (6 << 5) | 15 = 20992 + 192 + 15 = 21199.
    dos.dosDate = ((2021 - 1980) << 9) | (6 << 5) | 15; // 2021-06-15
    // DOS times keep seconds halved, so 20 seconds is stored as 10, with hours from bit 11 and
    // minutes from bit 5.
    dos.dosTime = (13 << 11) | (30 << 5) | (20 / 2);    // 13:30:20 local
    ZipEntry stamped = dos;
    stamped.name = "ut.txt";
    std::string body(1, '\1');
    putLe32(body, 1234567890);
    stamped.centralExtra = extraField(0x5455, body);
    ZipBuilder builder;
    builder.add(dos).add(stamped);
    extract(archive(builder), dir.file("out"));

    // The expected time is built as the extractor must read it. In struct tm, years count from
    // 1900 (121 is 2021) and months from 0 (5 is June). tm_isdst -1 lets mktime decide whether
    // daylight saving applies on that date.
    std::tm local{};
    local.tm_year = 121;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 30;
    local.tm_sec = 20;
    local.tm_isdst = -1;
    const Tree tree = snapshot(dir.file("out"));
    EXPECT_EQ(tree.at("dos.txt").modified, std::mktime(&local));
    EXPECT_EQ(tree.at("ut.txt").modified, 1234567890);
}

// Every missing level of "new/deeper/base" is created, and the base becomes the component's
// current folder while the process working directory stays where it was.
TEST_F(Extract, BaseFolderBecomesTheCurrentFolderAndIsCreatedWhenMissing) {
    ZipBuilder builder;
    builder.file("a/b.txt", "b").folder("empty/");
    const std::string path = archive(builder);

    const auto workingFolder = std::filesystem::current_path();
    extract(path, dir.file("new/deeper/base"));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(currentFolder(), dir.file("new/deeper/base"));
    // A path the program holds: the process's own working folder stays, so no folder is busy.
    EXPECT_EQ(std::filesystem::current_path(), workingFolder);
    EXPECT_EQ(readFile(dir.file("new/deeper/base/a/b.txt")), "b");
    EXPECT_EQ(snapshot(dir.file("new/deeper/base")).at("empty").type, 'd');
    // A successful extraction empties the file specification list.
    EXPECT_TRUE(zip.FSpecArgs().empty());

    // A base folder that cannot be made: said so, nothing extracted, nothing moved.
    setCurrentFolder(dir.path());
    const std::string unmade = system::folderThatCannotBeMade(dir.path());
    extract(path, unmade);
    ASSERT_EQ(messages.size(), 1u);
    // The message joins the quoted folder path with the operating system's own text for a
    // missing-folder error.
    EXPECT_EQ(messages[0], "Cannot create folder \"" + unmade + "\". " +
                               osMessage(system::missingFolderError()));
    EXPECT_EQ(currentFolder(), dir.path());
    // Nothing extracted counts as an incomplete extraction.
    EXPECT_FALSE(zip.lastExtractionComplete());
}

// No prompt and no option are involved. The existing file, longer than the entry, is replaced so
// that none of its tail remains. The second pass shows that a changed file is replaced again.
TEST_F(Extract, ExistingFilesAreOverwrittenWithoutAsking) {
    ZipBuilder builder;
    builder.file("a.txt", "from the archive");
    const std::string path = archive(builder);
    fs::create_directory(dir.file("out"));
    writeFile(dir.file("out/a.txt"), "an older, longer text than the entry");
    extract(path, dir.file("out"));
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "from the archive");
    writeFile(dir.file("out/a.txt"), "changed");
    extract(path, dir.file("out"));
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "from the archive");
    EXPECT_TRUE(messages.empty());
}

// Each row sits between two ordinary entries. The unsafe entry must be skipped with its own
// reason, before.txt and after.txt must still be written, and nothing may appear in the outside
// folder.
TEST_F(Extract, UnsafeEntriesAreNotWrittenAndTheOthersAre) {
    fs::create_directory(dir.file("outside"));
    ZipEntry encrypted;
    encrypted.name = "secret.txt";
    encrypted.data = "secret";
    encrypted.flags = 0x0001;
    struct Row {
        const char* name;
        ZipEntry entry;
        const char* reason;
    };
    auto named = [](const std::string& name) {
        ZipEntry e;
        e.name = name;
        e.data = "evil";
        return e;
    };
    // A stored entry whose data is a target path. The upper 16 bits of its external attributes
    // carry a Unix mode of the POSIX symbolic-link type with all permissions. It must be refused,
    // so no link to the outside folder is made.
    ZipEntry link = named("link");
    link.method = 0;
    link.data = dir.file("outside");
    link.externalAttributes = 0120777u << 16;
    // The unsafe names cover:- an absolute path;- drive letters, with and without a separator;-
    // ".." segments that escape directly, after a folder ("a/../.." nets one level up) or with
    // backslash separators;- names of the extraction's temporary-file form, in lower and upper
    // case.
    const Row rows[] = {
        {"absolute", named(system::absoluteEntryName(dir.file("outside/abs.txt"))),
         "unsafe name: absolute path"},
        {"drive letter", named("C:\\outside\\d.txt"), "unsafe name: drive letter"},
        {"drive letter without separator", named("c:d.txt"), "unsafe name: drive letter"},
        {"parent segment", named("../outside/p.txt"), "unsafe name: leads out of the folder"},
        {"parent after a folder", named("a/../../outside/q.txt"),
         "unsafe name: leads out of the folder"},
        {"backslash parent", named("..\\outside\\r.txt"), "unsafe name: leads out of the folder"},
        {"symbolic link", link, "symbolic link"},
        {"encrypted", encrypted, "encrypted"},
        // A sweep must never take an entry for one of ours, whatever its case.
        {"named as our temporary files",
         named("sub/" + archive::temporaryFileName(currentProcess(), 1, 0, 0)),
         "cannot be written: named as the extraction's temporary files"},
        {"named as the older temporary files", named(".KORVANE-999999-0-0.TMP"),
         "cannot be written: named as the extraction's temporary files"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        ZipBuilder builder;
        builder.file("before.txt", "1").add(row.entry).file("after.txt", "2");
        const std::string base = dir.file("base");
        extract(archive(builder), base);
        const Tree tree = snapshot(base);
        // Exactly two items in the tree means the unsafe entry left neither a file nor a folder;
        // for example, no "a" folder may be left from "a/../../outside/q.txt".
        EXPECT_EQ(tree.size(), 2u);
        EXPECT_EQ(tree.count("before.txt") + tree.count("after.txt"), 2u);
        EXPECT_TRUE(snapshot(dir.file("outside")).empty());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "1 entry of \"" + dir.file("a.zip") + "\" was not extracted:\n" +
                                   row.entry.name + ": " + row.reason);
        // Any skipped entry marks the extraction incomplete.
        EXPECT_FALSE(zip.lastExtractionComplete());
        setCurrentFolder(dir.path()); // the extraction made it current
        fs::remove_all(base);
    }
}

// A path the system cannot name (PATH_MAX, with the extraction folder's own path and the
// closing NUL) is refused before any folder of it is made; one byte less is written.
TEST_F(Extract, PathsPastTheSystemsLimitAreRefused) {
    const std::string base = dir.file("base");
    // "dd…d/dd…d/…/leaf" of that length in all, as the system sees it below base.
    auto nameOf = [&](std::size_t total) {
        std::string name;
        // The system sees base, a slash, then the name, so the name gets total minus base's length
        // minus one bytes.
        const std::size_t length = total - base.size() - 1;
        // Segments of 200 'd' bytes and a slash are added while more than 201 bytes remain, so the
        // leaf takes the last 1 to 201 bytes. For example, a total of 4096 with a 20-byte base
        // gives length 4075: 20 segments (4020 bytes) and a 55-byte leaf.
        while (length - name.size() > 201)
            name += std::string(200, 'd') + '/';
        return name + std::string(length - name.size(), 'f');
    };
    const std::string reason = "cannot be written: its path is longer than the system's limit of " +
                               std::to_string(PATH_MAX) + " bytes";
    struct Row {
        const char* name;
        std::string entry;
        bool written;
    };
    // 32497 repetitions of "a/" make a 64994-byte folder entry name ending in a slash; the next
    // row puts a file below it.
    std::string deep;
    for (int i = 0; i < 32497; ++i)
        deep += "a/";
    // nameOf(PATH_MAX - 1) plus its closing NUL fills exactly PATH_MAX bytes and must be written.
    // nameOf(PATH_MAX) needs one byte more and must be refused with the limit named in the reason.
    const Row rows[] = {
        {"a byte below the limit with the NUL", nameOf(PATH_MAX - 1), true},
        {"the limit and the NUL", nameOf(PATH_MAX), false},
        {"a folder 32,497 deep", deep, false},
        {"a file below it", deep + "f", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        ZipBuilder builder;
        builder.file("before.txt", "1").file(row.entry, "").file("after.txt", "2");
        extract(archive(builder), base);
        const Tree tree = snapshot(base);
        EXPECT_EQ(tree.count("before.txt") + tree.count("after.txt"), 2u);
        if (row.written) {
            // The written file is found under its full name, below the 200-byte folders made for
            // it.
            EXPECT_EQ(tree.count(row.entry), 1u);
            EXPECT_EQ(messages, std::vector<std::string>{});
        } else {
            EXPECT_EQ(tree.size(), 2u) << "no folder of it made";
            EXPECT_EQ(messages, std::vector<std::string>{"1 entry of \"" + dir.file("a.zip") +
                                                         "\" was not extracted:\n" + row.entry +
                                                         ": " + reason});
        }
        setCurrentFolder(dir.path()); // the extraction made it current
        fs::remove_all(base);
    }
}

// What unzip would say of raw deflate data recorded as `data`: zlib decoding it in one go.
std::string zlibVerdict(const std::string& raw, const std::string& data) {
    z_stream z{};
    // A window value of -15 selects raw deflate with no zlib header or trailer, the form the
    // entries' data takes.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    // The buffer is one byte larger than the recorded size, so output running past the record
    // shows up as out.size() > data.size() instead of being cut off silently.
    std::string out(data.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for all output in one call. If the output space fills first, inflate returns
    // without Z_STREAM_END, and total_out tells how much came out.
    const int rc = ::inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    // The order of checks matters. Invalid data comes first. Overflowing output comes next,
    // because it also leaves the stream unfinished and must not be taken for early end. Then an
    // unfinished stream, then a wrong length. Last, a content mismatch stands in for a CRC-32
    // mismatch.
    if (rc == Z_DATA_ERROR)
        return "damaged: invalid compressed data";
    if (out.size() > data.size())
        return "damaged: more data than its recorded size";
    if (rc != Z_STREAM_END)
        return "damaged: compressed data ends early";
    if (out.size() != data.size())
        return "damaged: size does not match";
    return out == data ? "" : "damaged: CRC-32 does not match";
}

// A small entry, one large enough to be written on a second thread, and one large enough to
// be decoded in two parts at once (with ISA-L), damaged in either part.
struct DamagedSize {
    const char* name;
    // A function rather than a string, so each instance's data is built when its test calls it.
    std::string (*data)();
    bool lateDamageOnly; // only the damage a second part would meet
    unsigned inTwoParts; // entries decoded in two parts, where this build does that
};

// GoogleTest uses this overload to print a parameter, so failure output shows the row's name
// instead of its bytes.
void PrintTo(const DamagedSize& size, std::ostream* out) {
    *out << size.name;
}

// Each instance runs the Extract fixture with one DamagedSize as its parameter.
class DamagedEntries : public Extract, public ::testing::WithParamInterface<DamagedSize> {};

TEST_P(DamagedEntries, NeverReplaceGoodFiles) {
    // The counter is read before and after, so only this run's two-part decodes are counted.
    const std::uint64_t before = archive::entriesDecodedInTwoParts();
    damagedEntriesNeverReplaceGoodFiles(GetParam().data(), GetParam().lateDamageOnly);
    // The good one before each row's damaged one; a damaged one falls back to a single part
    // for its verdict. It takes a second core, and ISA-L.
    EXPECT_EQ(archive::entriesDecodedInTwoParts() - before,
              twoPartsHere() ? GetParam().inTwoParts : 0u);
}

// The name generator returns each row's name, so the instances are called small, written_behind
// and in_two_parts.
INSTANTIATE_TEST_SUITE_P(
    Extract, DamagedEntries,
    ::testing::Values(
        DamagedSize{"small", [] { return noise(200000, 3) + std::string(100000, 'a'); }, false, 0},
        DamagedSize{"written_behind",
                    [] { return noise(200000, 3) + std::string(archive::kWriteBehindBytes, 'a'); },
                    false, 0},
        DamagedSize{"in_two_parts", [] { return letterLines(archive::kTwoPartBytes * 7 / 4, 8); },
                    true, 6}),
    [](const ::testing::TestParamInfo<DamagedSize>& info) { return std::string(info.param.name); });

// Entries whose middle holds thousands of block starts that decode, each on to the next: every
// search for a second part runs out of steps, and the archive's share runs out with them.
TEST_F(Extract, SearchesForASecondPartStayWithinTheirBudget) {
    constexpr std::size_t kChunk = 65535; // stored blocks of this much, 5 bytes in front of each
    // Adding 2 to the quotient gives enough stored blocks of 65535 data bytes and 5 header bytes
    // to pass kTwoPartBytes, so each entry is large enough to be considered for two parts.
    const std::size_t chunks = archive::kTwoPartBytes / (kChunk + 5) + 2;
    std::string data = noise(chunks * kChunk, 11);
    const std::string decoys = decoyBlocks(4000);
    // The decoys overwrite the starts of five chunks in the middle of the data, chunks/2 - 1
    // through chunks/2 + 3, so a search there keeps meeting block starts that decode onward.
    for (std::size_t k = chunks / 2 - 1; k < chunks / 2 + 4; ++k)
        data.replace(k * kChunk, decoys.size(), decoys);
    ZipBuilder builder;
    constexpr int kEntries = 10;
    for (int i = 0; i < kEntries; ++i) {
        ZipEntry entry;
        entry.name = "big" + std::to_string(i) + ".bin";
        entry.data = data;
        // The data is wrapped in stored blocks, so the decoy bytes appear unchanged in the
        // compressed stream the decoder searches.
        entry.rawData = storedBlocks(data);
        builder.add(std::move(entry));
    }
    zip.setEngineThreads(1); // a core to spare for every entry, one after the other
    const std::uint64_t stepsBefore = inflate::twoPartSearchSteps();
    const std::uint64_t twoPartsBefore = archive::entriesDecodedInTwoParts();
    extract(archive(builder), dir.file("out"));
    EXPECT_TRUE(messages.empty()) << messages.front();
    const Tree tree = snapshot(dir.file("out"));
    ASSERT_EQ(tree.size(), std::size_t{kEntries});
    for (const auto& [name, node] : tree)
        EXPECT_TRUE(node.content == data) << name;
    // No entry may end up decoded in two parts, since every search ran out of steps.
    EXPECT_EQ(archive::entriesDecodedInTwoParts(), twoPartsBefore);
    const std::uint64_t steps = inflate::twoPartSearchSteps() - stepsBefore;
    // All ten entries together must stay within the archive's wasted-step allowance plus one
    // kSearchSteps, not ten times either.
    EXPECT_LE(steps, inflate::TwoPartBudget::kWastedSteps + inflate::TwoPartBudget::kSearchSteps);
    if (twoPartsHere()) {
        // Where two-part decoding exists, the searches must have begun: at least the allowance
        // less kSearchSteps was spent.
        EXPECT_GE(steps,
                  inflate::TwoPartBudget::kWastedSteps - inflate::TwoPartBudget::kSearchSteps)
            << "the searches were begun and ran out of steps";
    }
}

TEST_F(Extract, EntriesThatShareBytesWithAnEarlierOneAreRefused) {
    const std::string data = noise(5000, 7);
    ZipBuilder plain;
    plain.file("first.bin", data).file("second.bin", data);
    // The plain archive is built only to learn offsets. Each row's archive starts with the same
    // first entry, so those offsets hold there too.
    plain.build();
    const ZipLayout layout = plain.layout();
    struct Row {
        const char* name;
        std::uint64_t offset; // of the second entry's local header
    };
    // The second entry's recorded offset points into the first: at its local header, or 100 bytes
    // into its data.
    const Row rows[] = {
        {"both on one local header", layout.localHeader[0]},
        {"a header inside the earlier entry's data", layout.dataStart[0] + 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        ZipEntry second;
        second.name = "second.bin";
        second.data = std::string(1 << 20, 'z'); // honest sizes of its own, far beyond the block
        second.recordedOffset = row.offset;
        ZipBuilder builder;
        builder.file("first.bin", data).add(second);
        const std::string base = dir.file(std::string("out-") + std::to_string(&row - rows));
        extract(archive(builder), base);
        const Tree tree = snapshot(base);
        // Only first.bin is written; second.bin is refused as overlapping rather than decoded from
        // the borrowed bytes.
        EXPECT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree.at("first.bin").content, data);
        EXPECT_EQ(messages, std::vector<std::string>{
                                "1 entry of \"" + dir.file("a.zip") +
                                "\" was not extracted:\nsecond.bin: damaged: overlaps an earlier "
                                "entry (possible zip bomb)"});
    }
}

// The overlap is judged by what the decoder reads: local name and extra lengths, its own
// compressed size. By the central directory alone these entries lie apart.
TEST_F(Extract, EntriesThatReachOneSharedKernelAreRefused) {
    // One MiB of zeros, deflated at level 9, is the shared kernel that every entry's data reaches.
    const std::string data(1 << 20, '\0');
    const std::string deflated = deflateRaw(data, 9);
    // Each row gives a name, how the entries reach the kernel, method 8, the kernel bytes, and
    // whether the central records are listed in reverse.
    const SharedKernel rows[] = {
        {"extra fields over the later headers, central sizes 0", KernelReach::ExtraField, 8,
         deflated, false},
        {"the same, listed in reverse", KernelReach::ExtraField, 8, deflated, true},
        {"a stored block over the later headers, central sizes 0", KernelReach::StoredBlock, 8,
         deflated, false},
    };
    for (const auto& row : rows)
        ASSERT_NO_FATAL_FAILURE(onlyTheFirstOfASharedKernelIsWritten(
            row, data, dir.file(std::string("out-") + std::to_string(&row - rows))));
}

// A bzip2 stream of `blocks` copies of the sample block, and what it holds.
struct RepeatedBzip2 {
    // The sample stream's first block is repeated `blocks` times in a fresh stream whose level
    // character is '1'. The sample text is appended as many times, so data holds what the stream
    // decodes to.
    explicit RepeatedBzip2(std::size_t blocks)
        : block(bzip2BlocksOf(sampleBzip2Stream()).at(0)),
          stream(bzip2StreamOf(std::vector<Bzip2BlockBits>(blocks, block), '1')) {
        for (std::size_t i = 0; i < blocks; ++i)
            data += sampleBzip2Text();
    }
    // The bit at which block k's field at `offset` stands.
    std::size_t bit(std::size_t k, std::size_t offset) const {
        // The first 32 bits are the stream header, and blocks follow back to back, each block.bits
        // long: bit(2, 60) is 32 + 2 * block.bits + 60. With k equal to the block count, the bit
        // lands past the last block.
        return 32 + k * block.bits + offset;
    }
    std::string flipped(std::size_t bit) const {
        std::string bytes = stream;
        // Bits count from the most significant bit of each byte: bit 13 is in byte 1, with mask
        // 0x80 >> 5 = 0x04.
        bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (0x80 >> (bit % 8)));
        return bytes;
    }

    Bzip2BlockBits block;
    std::string stream;
    std::string data;
};

TEST_F(Extract, EntriesThatReachOneSharedBzip2KernelAreRefused) {
    // Twelve blocks, with honest central sizes, so the overlap shows only through the local extra
    // fields.
    const RepeatedBzip2 kernel(12);
    onlyTheFirstOfASharedKernelIsWritten({"extra fields, honest central sizes, bzip2",
                                          KernelReach::ExtraFieldHonest, 12, kernel.stream, false},
                                         kernel.data, dir.file("out"));
}

// A bzip2 entry of many blocks, its later blocks decoded on idle cores: written whole, and
// where it is damaged, the verdict is a single pass's and the good file stays.
TEST_F(Extract, Bzip2EntriesOfManyBlocks) {
    const RepeatedBzip2 bzip2(40);
    // The assertion ensures the data is long enough for later blocks to be decoded ahead at all.
    ASSERT_GE(bzip2.data.size(), archive::kBzip2AheadBytes);
    // Each entry uses method 12 and the CRC-32 of the full 40-block text. A row changes only the
    // raw stream or the recorded content.
    auto entry = [&](std::string raw, std::string data) {
        ZipEntry e;
        e.name = "pkg/data.bin";
        e.method = 12;
        e.crc32 = crc32Of(bzip2.data);
        e.data = std::move(data);
        e.rawData = std::move(raw);
        return e;
    };
    const std::uint64_t ahead = inflate::bzip2BlocksDecodedAhead();
    ZipBuilder goodBuilder;
    goodBuilder.add(entry(bzip2.stream, bzip2.data)).file("small.txt", "s");
    extract(archive(goodBuilder), dir.file("base"));
    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_TRUE(readFile(dir.file("base/pkg/data.bin")) == bzip2.data);
    // Decoding ahead needs a second usable core, so on one core the counter is not checked.
    if (inflate::usableCores() > 1) {
        EXPECT_GT(inflate::bzip2BlocksDecodedAhead(), ahead);
    }
    // shorter records one byte less than the stream decodes to.
    const std::string shorter = bzip2.data.substr(0, bzip2.data.size() - 1);
    // Where each row does its damage:- bit(30, 60) flips a bit inside block 30;- bit(40, 60) lies
    // past all 40 blocks, in the trailer the row calls the stream's CRC;- bit(35, 900) / 8 cuts
    // the stream inside block 35;- bit(33, 80) flips the bit the expected reason reports as
    // randomised.
    const struct {
        const char* name;
        ZipEntry entry;
        std::string reason;
    } rows[] = {
        {"a late block's CRC", entry(bzip2.flipped(bzip2.bit(30, 60)), bzip2.data),
         "damaged: invalid compressed data"},
        {"the stream's CRC", entry(bzip2.flipped(bzip2.bit(40, 60)), bzip2.data),
         "damaged: invalid compressed data"},
        {"cut in a late block", entry(bzip2.stream.substr(0, bzip2.bit(35, 900) / 8), bzip2.data),
         "damaged: compressed data ends early"},
        {"a late block randomised", entry(bzip2.flipped(bzip2.bit(33, 80)), bzip2.data),
         "unsupported: a randomised bzip2 block (an obsolete form)"},
        {"one byte more than recorded", entry(bzip2.stream, shorter),
         "damaged: more data than its recorded size"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        ZipBuilder builder;
        builder.add(row.entry).file("small.txt", "t");
        // The extraction goes over the base of the good run without clearing it, so the damaged
        // entry must leave the good pkg/data.bin in place.
        extract(archive(builder), dir.file("base"));
        const Tree tree = snapshot(dir.file("base"));
        EXPECT_EQ(tree.size(), 3u); // the folder, the good file, the small one; no temporary
        EXPECT_TRUE(tree.at("pkg/data.bin").content == bzip2.data);
        EXPECT_EQ(tree.at("small.txt").content, "t");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "1 entry of \"" + dir.file("a.zip") +
                                   "\" was not extracted:\npkg/data.bin: " + row.reason);
    }
}

// Central records in another order than the local entries must not be taken for overlapping
// entries.
TEST_F(Extract, EntriesListedOutOfFileOrderAreNoOverlap) {
    ZipBuilder builder;
    for (int i = 0; i < 5; ++i)
        builder.file("f" + std::to_string(i), noise(3000, i));
    const std::string whole = builder.build();
    const ZipLayout layout = builder.layout();
    // The central records in reverse: each is 46 bytes and a 2-byte name.
    std::string reversed;
    for (int i = 4; i >= 0; --i)
        reversed += whole.substr(layout.centralDirectory + i * 48, 48);
    // Local headers and data stay in file order, and everything from the end record on is kept, so
    // only the directory order changes.
    const std::string path = write("a.zip", whole.substr(0, layout.centralDirectory) + reversed +
                                                whole.substr(layout.endRecord));
    extract(path, dir.file("out"));
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(snapshot(dir.file("out")).size(), 5u);
}

// A temporary file goes only when its name proves it ours (archive::temporaryFileName) and
// its process is provably gone: never a user's file, another PID namespace's or wine
// prefix's, or one of the older form that proved nothing.
TEST_F(Extract, TheSweepRemovesOnlyOurTemporaryFilesOfProcessesGone) {
    const ProcessIdentity self = currentProcess();
    // Copies this process's identity, sets its number to that of an ended process, then lets each
    // row change more fields.
    auto owner = [&](auto change) {
        ProcessIdentity process = self;
        process.number = static_cast<std::uint64_t>(system::endedProcessId());
        change(process);
        return process;
    };
    auto nameOf = [](const ProcessIdentity& process) {
        // Fixed values 0x5eed, 3 and 17 fill the name's other parts alike for every row, so only
        // the identity differs.
        return archive::temporaryFileName(process, 0x5eed, 3, 17);
    };
    const ProcessIdentity gone = owner([](ProcessIdentity&) {});
    const int other = system::otherRunningProcessId();
    // The rows about a running owner need some other live process id.
    ASSERT_NE(other, 0) << "no other process seen running";
    std::string forged = nameOf(gone);
    // Toggles the character five from the end between '0' and '1', so the name no longer checks
    // out; the row calls it a wrong check value.
    forged[forged.size() - 5] = forged[forged.size() - 5] == '0' ? '1' : '0';
    struct Row {
        const char* why;
        std::string path;
        bool removed;
    };
    // Removal is expected only where the identity proves the owner gone:- the ended process;- its
    // number reused by a process with a later start, which counts only where start times are known
    // (self.started != 0);- an earlier boot, only where self.boot != 0.Every other row must stay.
    const Row rows[] = {
        {"a process that is gone", "base/" + nameOf(gone), true},
        {"the same in a folder an entry goes to", "base/sub/" + nameOf(gone), true},
        {"its number now another process's, started later",
         "base/" + nameOf(owner([&](ProcessIdentity& p) {
             p.number = static_cast<std::uint64_t>(other);
             p.started = 1;
         })),
         self.started != 0},
        {"of an earlier boot of this machine",
         "base/" + nameOf(owner([](ProcessIdentity& p) { p.boot ^= 1; })), self.boot != 0},
        {"a process that runs", "base/" + nameOf(owner([&](ProcessIdentity& p) {
                                    p.number = static_cast<std::uint64_t>(other);
                                    p.started = 0;
                                })),
         false},
        {"this process", "base/" + nameOf(self), false},
        {"another PID namespace", "base/" + nameOf(owner([](ProcessIdentity& p) { ++p.space; })),
         false},
        {"another installation (a wine prefix, a machine sharing the folder)",
         "base/" + nameOf(owner([](ProcessIdentity& p) { ++p.machine; })), false},
        {"an installation not known",
         "base/" + nameOf(owner([](ProcessIdentity& p) { p.machine = 0; })), false},
        {"a wrong check value", "base/" + forged, false},
        {"the older form", "base/.korvane-" + std::to_string(system::endedProcessId()) + "-0-1.tmp",
         false},
        {"a user's file of the older form", "base/sub/.korvane-999999-0-0.tmp", false},
        {"not ending as ours", "base/" + nameOf(gone) + ".txt", false},
        {"in a folder this archive leaves alone", "base/untouched/" + nameOf(gone), false},
    };
    // base/sub receives an archive entry and base/untouched does not; the sweep may act only where
    // entries go.
    fs::create_directories(dir.file("base/sub"));
    fs::create_directories(dir.file("base/untouched"));
    for (const auto& row : rows)
        writeFile(dir.file(row.path), "someone's");
    // A folder with a name of our form, its owner's start time moved on by 2, checks that the
    // sweep removes files only.
    const std::string folderNamedSo = nameOf(owner([](ProcessIdentity& p) { p.started += 2; }));
    fs::create_directory(dir.file("base/" + folderNamedSo));

    ZipBuilder builder;
    builder.file("top.txt", "t").file("sub/inner.txt", "i");
    extract(archive(builder), dir.file("base"));
    EXPECT_TRUE(messages.empty());
    const Tree tree = snapshot(dir.file("base"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // substr(5) strips "base/" to give the tree's key.
        EXPECT_EQ(tree.count(row.path.substr(5)), row.removed ? 0u : 1u) << row.path;
    }
    EXPECT_EQ(tree.count(folderNamedSo), 1u) << "only files are removed";
    EXPECT_EQ(tree.at("top.txt").content, "t");
    EXPECT_EQ(tree.at("sub/inner.txt").content, "i");
}

TEST_F(Extract, ArchiveWithoutItsEndRecordIsReportedWhole) {
    ZipBuilder builder;
    builder.file("a.txt", "a").file("b.txt", "b");
    const std::string whole = builder.build();
    // The file is cut just before the end record, keeping the local entries and the whole central
    // directory.
    const std::string path = write("a.zip", whole.substr(0, builder.layout().endRecord));
    extract(path, dir.file("base"));
    EXPECT_EQ(zip.EntryCount(), 2); // the listing stops at the central directory
    EXPECT_EQ(messages, std::vector<std::string>{"Nothing was extracted from \"" + path +
                                                 "\": End of central directory record not found"});
    EXPECT_TRUE(snapshot(dir.file("base")).empty());
}

TEST_F(Extract, CentralDirectoryThatBreaksOffEarlyIsAFailure) {
    ZipBuilder builder;
    for (int i = 0; i < 6; ++i)
        builder.file("e" + std::to_string(i), "data " + std::to_string(i));
    const std::string whole = builder.build();
    const ZipLayout layout = builder.layout();
    const std::size_t record = 46 + 2; // each central record: fixed part and a 2-byte name
    // Offset of the third central record, after two records of 48 bytes.
    const std::size_t third = layout.centralDirectory + 2 * record;

    std::string flipped = whole;
    // third + 1 is the second byte of the third record's signature, so the directory reads as
    // ending after two records.
    flipped[third + 1] ^= 0x7f;
    // The end record moved to where the directory starts and saying it holds nothing.
    std::string emptyEnd = whole.substr(layout.endRecord);
    // Bytes 8 to 15 of the end record hold its entry counts and the directory size, and they are
    // zeroed. Its directory offset still names the position where the record now sits, so the
    // directory reads as empty.
    std::fill(emptyEnd.begin() + 8, emptyEnd.begin() + 16, '\0');
    const std::string noDirectory = whole.substr(0, layout.centralDirectory) + emptyEnd;
    // Three records left, the end record still counting six.
    const std::string cutShort = whole.substr(0, third + record) + whole.substr(layout.endRecord);

    struct Row {
        const char* name;
        std::string bytes;
        std::size_t written;
        std::string message; // after the archive's quoted path
    };
    const Row rows[] = {
        {"third signature damaged", flipped, 2,
         " were not extracted:\ndamaged central directory: it lists 2 of the 6 entries"},
        {"end record of no entries after six local headers", noDirectory, 0,
         ": damaged central directory: it lists 0 of the 6 entries"},
        {"directory cut short", cutShort, 3,
         " were not extracted:\ndamaged central directory: it lists 3 of the 6 entries"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        const std::string path = write("a.zip", row.bytes);
        const std::string base = dir.file(std::string("out-") + std::to_string(&row - rows));
        extract(path, base);
        // Each row must still count six entries while listing fewer, and the message names how
        // many the directory listed.
        EXPECT_EQ(zip.EntryCount(), 6);
        EXPECT_EQ(snapshot(base).size(), row.written);
        EXPECT_FALSE(zip.lastExtractionComplete());
        // With none written, the message opens "Nothing was extracted". Otherwise it counts the
        // unwritten entries, e.g. 6 - 2 = 4 for the damaged signature.
        const std::string head =
            row.written == 0 ? "Nothing was extracted from \"" + path + "\""
                             : std::to_string(6 - row.written) + " entries of \"" + path + "\"";
        EXPECT_EQ(messages, std::vector<std::string>{head + row.message});
    }
}

// Every fifth entry from f1 (f1, f6, …, f36) gets a wrong CRC-32: eight of forty. Even with three
// engine threads, the message names the first five in archive order and sums the rest as "and 3
// more". The other 32 are written.
TEST_F(Extract, OneMessageNamesTheFirstFailuresInArchiveOrder) {
    ZipBuilder builder;
    for (int i = 0; i < 40; ++i) {
        ZipEntry e;
        e.name = "f" + std::to_string(i);
        e.data = "x";
        if (i % 5 == 1)
            e.crc32 = 0;
        builder.add(e);
    }
    zip.setEngineThreads(3);
    extract(archive(builder), dir.file("base"));
    ASSERT_EQ(messages.size(), 1u);
    const std::string reason = ": damaged: CRC-32 does not match\n";
    // A newline is appended to the message so every listed reason, the last included, ends with
    // one.
    EXPECT_EQ(messages[0] + "\n",
              "8 entries of \"" + dir.file("a.zip") + "\" were not extracted:\nf1" + reason + "f6" +
                  reason + "f11" + reason + "f16" + reason + "f21" + reason + "and 3 more\n");
    EXPECT_EQ(zip.extractResult(), 32);
    EXPECT_EQ(snapshot(dir.file("base")).size(), 32u);
}

// 200 entries rotate over seven folders, entry i writing its own number to d(i % 7)/same.txt. With
// four threads, the last in archive order must still win.
TEST_F(Extract, LaterEntryOfTheSameNameWins) {
    ZipBuilder builder;
    for (int i = 0; i < 200; ++i)
        builder.file("d" + std::to_string(i % 7) + "/same.txt", std::to_string(i));
    zip.setEngineThreads(4);
    extract(archive(builder), dir.file("base"));
    for (int d = 0; d < 7; ++d) {
        // The last i below 200 with i % 7 == d. For d = 0, (199 - 0) % 7 = 3 gives 196; for d = 3
        // the remainder is 0, giving 199.
        const int last = 199 - (199 - d) % 7;
        EXPECT_EQ(readFile(dir.file("base/d" + std::to_string(d) + "/same.txt")),
                  std::to_string(last));
    }
}

TEST_F(Extract, ComponentStateAcrossExtractions) {
    ZipBuilder builder;
    builder.file("a.txt", "a").file("b.dat", "b").file("sub/c.txt", "c");
    const std::string path = archive(builder);

    // The archive gone by the time of extraction: said so, the file specifications kept.
    zip.setZipFilename(path);
    fs::remove(path);
    zip.FSpecArgs().push_back("*.*");
    zip.ExtractFiles();
    EXPECT_EQ(messages, std::vector<std::string>{"Error - no zip file specified"});
    EXPECT_EQ(zip.FSpecArgs().size(), 1u);

    // Not loaded: this extraction loads the engine and releases it again.
    messages.clear();
    archive(builder);
    // The list now holds "*.*" twice, one kept from the failed call.
    zip.FSpecArgs().push_back("*.*"); // "*.*" twice selects the same entries
    zip.setExtrBaseDir(dir.file("all"));
    // With folder names kept, four items result: a.txt, b.dat, sub and sub/c.txt.
    zip.ExtrOptions().add(ExtrOpts::ExtrDirNames);
    zip.ExtractFiles();
    // With the engine not loaded beforehand, ExtractFiles loads it for the call and releases it
    // after, leaving the state it found.
    EXPECT_FALSE(zip.unzipLibraryLoaded());
    EXPECT_EQ(snapshot(dir.file("all")).size(), 4u);
    EXPECT_TRUE(zip.FSpecArgs().empty());
    EXPECT_TRUE(messages.empty());

    // Once the caller has loaded the engine, it stays loaded after the extraction.
    zip.LoadUnzipLibrary();
    zip.FSpecArgs().push_back("*.txt");
    zip.ExtractFiles();
    EXPECT_TRUE(zip.unzipLibraryLoaded());
}

TEST_F(Extract, OptionsChooseWhatIsWritten) {
    ZipBuilder builder;
    builder.file("top.txt", "new").file("sub/deep.txt", "deep").file("x.dat", "x");
    const std::string path = archive(builder);
    struct Row {
        const char* name;
        std::vector<ExtrOpts> options;
        std::vector<std::string> specs;
        Tree expected;
    };
    // Times are zeroed before comparing, so a node is its type, its content and a zero time.
    auto file = [](const std::string& content) { return TreeNode{'f', content, 0}; };
    // Expected results by row:- "*.txt" with folder names keeps sub and skips x.dat;- without
    // folder names, deep.txt lands at the top;- without overwrite, an existing top.txt keeps
    // "old";- with test only, nothing is written and "old" stays.
    const Row rows[] = {
        {"folder names kept",
         {ExtrOpts::ExtrDirNames, ExtrOpts::ExtrOverWrite},
         {"*.txt"},
         {{"top.txt", file("new")}, {"sub", TreeNode{'d', "", 0}}, {"sub/deep.txt", file("deep")}}},
        {"folder names dropped",
         {ExtrOpts::ExtrOverWrite},
         {"*.*"},
         {{"top.txt", file("new")}, {"deep.txt", file("deep")}, {"x.dat", file("x")}}},
        {"existing files kept", {ExtrOpts::ExtrDirNames}, {"top.txt"}, {{"top.txt", file("old")}}},
        {"test only",
         {ExtrOpts::ExtrDirNames, ExtrOpts::ExtrTest},
         {"*.*"},
         {{"top.txt", file("old")}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = dir.file(std::string("out-") + std::to_string(&row - rows));
        fs::create_directory(base);
        // A row that expects top.txt to read "old" gets that file written first.
        if (row.expected.count("top.txt") && row.expected.at("top.txt").content == "old")
            writeFile(base + "/top.txt", "old");
        ExtrOptionSet options;
        for (auto option : row.options)
            options.add(option);
        // The options are replaced whole for each row, so none carries over from the row before.
        zip.ExtrOptions() = options;
        zip.setZipFilename(path);
        zip.FSpecArgs() = row.specs;
        zip.setExtrBaseDir(base);
        zip.ExtractFiles();
        Tree tree = snapshot(base);
        for (auto& [name, node] : tree)
            node.modified = 0;
        EXPECT_EQ(tree, row.expected);
    }
    // No row produces a message, not even the one that keeps an existing file.
    EXPECT_TRUE(messages.empty());
}

} // namespace

void Extract::damagedEntriesNeverReplaceGoodFiles(const std::string& data, bool lateDamageOnly) {
    SCOPED_TRACE(data.size());
    const std::string deflated = deflateRaw(data);
    // Returns a fresh entry on each call, so each damaged variant changes only its own copy.
    auto good = [&] {
        ZipEntry e;
        e.name = "pkg/data.bin";
        e.data = data;
        e.rawData = deflated;
        return e;
    };
    ZipEntry badCrc = good();
    // The recorded CRC-32 differs from the data's in its lowest bit.
    badCrc.crc32 = crc32Of(data) ^ 1;
    ZipEntry cutShort = good();
    // Only the first 150000 compressed bytes are kept, damage met early in the stream.
    cutShort.rawData = deflated.substr(0, 150000);
    ZipEntry cutLate = good();
    cutLate.rawData = deflated.substr(0, deflated.size() * 3 / 4);
    ZipEntry garbageLate = good();
    // 5000 bytes of 0xff overwrite the stream at three quarters of its length. The verdict depends
    // on where they land, so the expected reason is zlib's verdict on the same bytes.
    garbageLate.rawData->replace(deflated.size() * 3 / 4, 5000, std::string(5000, '\xff'));
    const std::string garbageVerdict = zlibVerdict(*garbageLate.rawData, data);
    ZipEntry oneByteLonger = good(); // recorded one byte short of what the data holds
    // The recorded content lacks its last byte while the CRC-32 is the full data's, so only the
    // size disagrees.
    oneByteLonger.data.pop_back();
    oneByteLonger.crc32 = crc32Of(data);
    ZipEntry oneByteShorter = good();
    // The recorded content has an extra byte with the full data's CRC-32, so the stream ends one
    // byte short of the record.
    oneByteShorter.data += 'x';
    oneByteShorter.crc32 = crc32Of(data);
    ZipEntry garbage = good();
    garbage.rawData = std::string(5000, '\xff');
    ZipEntry storedLonger = good();
    storedLonger.method = 0;
    // The stored bytes run four bytes past the recorded content; the expected verdict is a CRC-32
    // mismatch.
    storedLonger.rawData = data + "tail";
    ZipEntry lzma = good();
    // Method 14 is refused as unsupported rather than decoded.
    lzma.method = 14;
    ZipEntry bomb = good(); // a small recorded size over data that inflates far beyond it
    // 20 MiB of zeros follow the data in the stream, while the record keeps the data's size.
    bomb.rawData = deflateRaw(data + std::string(20 << 20, '\0'));
    ZipEntry farOffset = good();
    // The offset lies within 16 of 2^64, far past any file's end.
    farOffset.recordedOffset = 0xfffffffffffffff0u;
    // One flipped bit leaves the first block's literal/length code incomplete: zlib refuses
    // it, where ISA-L would take it and end the stream at once.
    std::string lines;
    // Line numbers come from i * 7919 % 10007, so lines vary, and the text is cut to exactly 20000
    // bytes.
    for (int i = 0; lines.size() < 20000; ++i)
        lines += "line " + std::to_string(i * 7919 % 10007) + " of the GP2X package list\n";
    lines.resize(20000);
    ZipEntry incompleteCode = good();
    incompleteCode.data = lines + noise(5000, 3) + lines;
    // Text, 5000 noise bytes and the text again, deflated at level 9. Bit 0x20 of byte 17 of the
    // compressed stream is then flipped.
    incompleteCode.rawData = deflateRaw(incompleteCode.data, 9);
    (*incompleteCode.rawData)[17] ^= 0x20;
    struct Row {
        const char* name;
        ZipEntry entry;
        std::string reason;
        bool late; // damage a second part would meet
    };
    // `late` marks rows whose damage lies where a second part would meet it.
    const Row rows[] = {
        {"CRC-32", badCrc, "damaged: CRC-32 does not match", true},
        {"data cut short", cutShort, "damaged: compressed data ends early", false},
        {"data cut at three quarters", cutLate, "damaged: compressed data ends early", true},
        {"garbage at three quarters", garbageLate, garbageVerdict, true},
        {"one byte more than recorded", oneByteLonger, "damaged: more data than its recorded size",
         true},
        {"one byte less than recorded", oneByteShorter, "damaged: size does not match", true},
        {"not deflate data", garbage, "damaged: invalid compressed data", false},
        {"stored longer than recorded", storedLonger, "damaged: CRC-32 does not match", false},
        {"unsupported method", lzma, "unsupported compression method 14", false},
        {"inflates past its recorded size", bomb, "damaged: more data than its recorded size",
         true},
        {"local header offset far past the end", farOffset, "damaged: its local header is missing",
         false},
        {"incomplete Huffman code", incompleteCode, "damaged: invalid compressed data", false},
    };
    for (const auto& row : rows) {
        // The in_two_parts instance runs only the rows marked late.
        if (lateDamageOnly && !row.late)
            continue;
        SCOPED_TRACE(row.name);
        messages.clear();
        // Each row first writes the good file, so the damaged extraction has a good file it must
        // not replace.
        ZipBuilder goodBuilder;
        goodBuilder.add(good());
        extract(archive(goodBuilder), dir.file("base"));
        ASSERT_EQ(readFile(dir.file("base/pkg/data.bin")), data);

        ZipBuilder builder;
        builder.add(row.entry);
        // The same base is reused without clearing it.
        extract(archive(builder), dir.file("base"));
        const Tree tree = snapshot(dir.file("base"));
        EXPECT_EQ(tree.size(), 2u); // the folder and the good file, no temporary left over
        EXPECT_EQ(tree.at("pkg/data.bin").content, data);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "1 entry of \"" + dir.file("a.zip") +
                                   "\" was not extracted:\npkg/data.bin: " + row.reason);
    }
}

void Extract::onlyTheFirstOfASharedKernelIsWritten(const SharedKernel& row, const std::string& data,
                                                   const std::string& base) {
    constexpr std::size_t kEntries = 20;
    SCOPED_TRACE(row.name);
    messages.clear();
    std::string bytes = sharedKernelArchive(row.reach, kEntries, row.method, row.kernel, data);
    if (row.reversed) {
        // Each central record is 46 fixed bytes plus a 10-byte name such as bomb00.bin.
        const std::size_t record = 46 + 10; // fixed part and a name like bomb00.bin
        // 22 bytes is an end record with no comment, so the directory starts 22 + 20 * 56 = 1142
        // bytes before the end.
        const std::size_t directory = bytes.size() - 22 - kEntries * record;
        std::string reversed;
        // i runs from 19 down to 0, taking the records last to first.
        for (std::size_t i = kEntries; i-- > 0;)
            reversed += bytes.substr(directory + i * record, record);
        // The reversed records are the same length as the originals and replace them in place.
        bytes.replace(directory, reversed.size(), reversed);
    }
    extract(write("a.zip", bytes), base);
    // The one entry walked first is written; every other shares its bytes.
    const Tree tree = snapshot(base);
    ASSERT_EQ(tree.size(), 1u) << (messages.empty() ? "" : messages[0]);
    const std::string first = row.reversed ? "bomb19.bin" : "bomb00.bin";
    ASSERT_EQ(tree.count(first), 1u);
    // The written file holds at least the kernel's data and less than 1024 bytes more.
    EXPECT_GE(tree.at(first).content.size(), data.size());
    EXPECT_LT(tree.at(first).content.size(), data.size() + 1024);
    // The first five refused entries are named. In file order they are bomb01 to bomb05,
    // zero-padded. Reversed, 19 - i gives bomb18 down to bomb14. 19 - 5 = 14 remain for "and 14
    // more".
    std::string expected = "19 entries of \"" + dir.file("a.zip") + "\" were not extracted:";
    for (int i = 1; i <= 5; ++i)
        expected += "\nbomb" + std::string(i < 10 && !row.reversed ? "0" : "") +
                    std::to_string(row.reversed ? 19 - i : i) +
                    ".bin: damaged: overlaps an earlier entry (possible zip bomb)";
    EXPECT_EQ(messages, std::vector<std::string>{expected + "\nand 14 more"});
}

} // namespace korvane::test
