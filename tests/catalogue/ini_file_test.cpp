// Tests of the private-profile reader and the tick rule.
#include "catalogue/ini_file.h"

#include "profile_model.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace korvane::catalogue {
namespace {

using Rows = std::vector<std::string>;

// The vector is seeded with a stale entry, so every expectation also proves readSection replaces
// the list rather than appending to it.
Rows itemRows(const std::string& text) {
    Rows rows{"left over"};
    TIniFile::fromText(text).readSection("items", rows);
    return rows;
}

TEST(IniFileTest, ListsTheKeysOfASectionInFileOrder) {
    struct Row {
        const char* name;
        std::string text;
        Rows rows;
    };
    // Cases with less obvious results: a line with an empty key name stops the listing, so b is
    // not listed. A second [Items] block is not merged with the first. "[it]ems]" is a header
    // named "it". A "[" line with no "]" is not a header, so b still belongs to items.
    const Row rows[] = {
        {"file order, not alphabetical",
         "[items]\nzeta=1\nAlpha=0\nmid=1\n",
         {"zeta", "Alpha", "mid"}},
        {"section name in any case, blanks around", "[ ITEMS ]\n  a b  =  1  \n", {"a b"}},
        {"other sections ignored", "[FileServer]\nx=1\n[items]\na=1\n[other]\nb=1\n", {"a"}},
        {"no items section", "[FileServer]\nFileServer0=http://h/a.zip\n", {}},
        {"empty items section", "[items]\n[FileLocal]\nFileLocal0=a.zip\n", {}},
        {"a web page", "<html><body>[items] Not here</body></html>\n", {}},
        {"empty file", "", {}},
        {"CR LF, LF and lone CR all end a line",
         "[items]\r\na=1\r\nb=1\rc=1\nd=1",
         {"a", "b", "c", "d"}},
        {"byte-order mark skipped", "\xEF\xBB\xBF[items]\na=1\n", {"a"}},
        {"semicolon line is a comment", "[items]\n;a=1\n  ;b=1\nc=1\n", {"c"}},
        {"hash is no comment", "[items]\n#a=1\n", {"#a"}},
        {"lines without = are no keys", "[items]\njust text\na=1\n", {"a"}},
        {"an empty key name ends the listing", "[items]\na=1\n  =0\nb=1\n", {"a"}},
        {"repeated key listed each time", "[items]\na=1\nA=0\na=0\n", {"a", "A", "a"}},
        {"second block of a section not merged", "[items]\na=1\n[x]\n[Items]\nb=1\n", {"a"}},
        {"keys before the first header belong nowhere", "a=1\n[items]\nb=1\n", {"b"}},
        {"section name ends at its first ]", "[it]ems]\na=1\n[items]\nb=1\n", {"b"}},
        {"text after ] ignored", "[items] ; list\na=1\n", {"a"}},
        {"[ without ] is no header", "[items]\na=1\n[other\nb=1\n", {"a", "b"}},
        {"the first = splits name and value", "[items]\na=b=1\n", {"a"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(itemRows(row.text), row.rows);
    }
}

TEST(IniFileTest, ReadsValuesWithTheirDefaults) {
    // The text has a second [FileServer] block, and FileServer7 is given twice with different
    // case, to test which definition wins.
    const TIniFile ini = TIniFile::fromText("[FileServer]\n"
                                            "FileServer1=\n"
                                            "fileserver0 =  http://h/a.zip  \n"
                                            "FileServer2=\"quoted value\"\n"
                                            "FileServer3='single'\n"
                                            "FileServer4=\"unmatched'\n"
                                            "FileServer5=\"\n"
                                            "FileServer6=a ; no trailing comment\n"
                                            "FileServer7=first\n"
                                            "FILESERVER7=second\n"
                                            "FileServer8=  \" padded \"  \n"
                                            "[FileServer]\n"
                                            "FileServer9=hidden in a second block\n");
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        std::string value;
    };
    // A missing key or section gives the default "0", while a present but empty value gives "".
    // Quotes are removed only as a matched pair of the same kind around the trimmed value, and a
    // semicolon inside a value is kept.
    const Row rows[] = {
        {"key and section in any case", "fileSERVER", "FileServer0", "http://h/a.zip"},
        {"present and empty", "FileServer", "FileServer1", ""},
        {"missing key", "FileServer", "FileServer10", "0"},
        {"missing section", "FileLocal", "FileLocal0", "0"},
        {"double quotes removed", "FileServer", "FileServer2", "quoted value"},
        {"single quotes removed", "FileServer", "FileServer3", "single"},
        {"unmatched quotes kept", "FileServer", "FileServer4", "\"unmatched'"},
        {"a lone quote kept", "FileServer", "FileServer5", "\""},
        {"semicolon inside a value kept", "FileServer", "FileServer6", "a ; no trailing comment"},
        {"first of a repeated key wins", "FileServer", "FileServer7", "first"},
        {"blanks inside quotes kept", "FileServer", "FileServer8", " padded "},
        {"second block not read", "FileServer", "FileServer9", "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ini.readString(row.section, row.key, "0"), row.value);
    }
}

TEST(IniFileTest, ListingBufferCutsTheNameThatDoesNotFit) {
    // 16,384 bytes hold every name with its terminator and one more terminator at the end.
    struct Row {
        const char* name;
        std::vector<std::size_t> lengths;
        std::vector<std::size_t> listed;
    };
    // The arithmetic for each case: 16382 bytes plus the name's terminator plus the final one is
    // exactly 16384. In the third case, 16380 + 1 leaves 3 bytes, enough for one character and
    // both terminators. In the fourth, 16381 + 1 leaves 2 bytes, which only the terminators fill,
    // so no part of the second name appears.
    const Row rows[] = {
        {"one name filling the buffer exactly", {16382}, {16382}},
        {"one name a byte too long", {16383}, {16382}},
        {"second name cut, later ones dropped", {16380, 3, 5}, {16380, 1}},
        {"no room left for the second name", {16381, 3}, {16381}},
        {"many short names all fit", std::vector<std::size_t>(2730, 5),
         std::vector<std::size_t>(2730, 5)},
        {"short names past the end", std::vector<std::size_t>(2740, 5),
         [] {
             std::vector<std::size_t> listed(2730, 5);
             listed.push_back(2); // 2730 * 6 = 16380 used, 2 left before the two terminators
             return listed;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = "[items]\n";
        // Each name repeats its own letter, chosen by index mod 26, so the check at the end can
        // tell which key a cut name came from.
        for (std::size_t i = 0; i < row.lengths.size(); ++i)
            text += std::string(row.lengths[i], static_cast<char>('a' + i % 26)) + "=1\n";
        std::vector<std::string> names;
        TIniFile::fromText(text).readSection("items", names);
        std::vector<std::size_t> listed;
        for (const auto& name : names)
            listed.push_back(name.size());
        EXPECT_EQ(listed, row.listed);
        if (!names.empty()) {
            // The last listed name must start with the letter of the entry in its own place, which
            // proves the cut name is the next key in order and not a later one.
            EXPECT_EQ(names.back().front(), static_cast<char>('a' + (names.size() - 1) % 26));
        }
    }
}

// Windows' private-profile reader's buffers end a name or a value at its first NUL byte.
TEST(IniFileTest, NulByteEndsNamesAndValues) {
    using namespace std::string_literals;
    struct Row {
        const char* name;
        std::string text;
        Rows rows;
        std::string fileServer0; // "0" when missing
        bool firstTicked;
    };
    // An empty tick value before the NUL is no number, so the tick takes the default false. In the
    // last case the name "FileServer0" ends at the NUL and is followed by "=x". It is the first
    // FileServer0, so its value x wins over the later y.
    const Row rows[] = {
        {"in a key name", "[items]\na\0hidden=1\nb=0\n"s, {"a", "b"}, "0", true},
        {"blanks before the NUL dropped", "[items]\na \0 x=1\n"s, {"a"}, "0", true},
        {"at the start of a name: the listing ends",
         "[items]\na=1\n\0b=1\nc=1\n"s,
         {"a"},
         "0",
         true},
        {"in a tick value", "[items]\na=1\0junk\n"s, {"a"}, "0", true},
        {"a tick value of only a NUL", "[items]\na=\0\x31\n"s, {"a"}, "0", false},
        {"in an address",
         "[items]\na=1\n[FileServer]\nFileServer0=http://h/a.zip\0.exe\n"s,
         {"a"},
         "http://h/a.zip",
         true},
        {"in a section name", "[items\0x]\na=1\n"s, {"a"}, "0", true},
        {"the key name after it is no other key",
         "[items]\na=1\n[FileServer]\nFileServer0\0=x\nFileServer0=y\n"s,
         {"a"},
         "x",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TIniFile ini = TIniFile::fromText(row.text);
        EXPECT_EQ(itemRows(row.text), row.rows);
        EXPECT_EQ(ini.readString("FileServer", "FileServer0", "0"), row.fileServer0);
        // The tick of the first listed row shows how a NUL inside a name or value is read.
        EXPECT_EQ(ini.readTick("items", row.rows.at(0), false), row.firstTicked);
    }
}

TEST(IniFileTest, ValueBufferCutsTo2047Bytes) {
    const std::string fits(2047, 'v');
    // The second value is 2050 bytes and is cut to 2047, so both keys read back as the same
    // string.
    const TIniFile ini =
        TIniFile::fromText("[FileLocal]\nFileLocal0=" + fits + "\nFileLocal1=" + fits + "xyz\n");
    EXPECT_EQ(ini.readString("FileLocal", "FileLocal0", "0"), fits);
    EXPECT_EQ(ini.readString("FileLocal", "FileLocal1", "0"), fits);
}

TEST(IniFileTest, ParsesTickNumbers) {
    struct Row {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Decimal must fit in signed 32 bits. Hex, written with 0x, x or $, may use all 32 bits and
    // wraps, so $FFFFFFFF is -1 and $80000000 is INT32_MIN, but a ninth significant digit is
    // refused. Leading zeros don't count toward that limit. Leading blanks and a sign before the
    // prefix are accepted. A trailing blank or anything else after the digits is refused.
    const Row rows[] = {
        {"1", 1},
        {"0", 0},
        {"-1", -1},
        {"+2", 2},
        {"  7", 7},
        {"007", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0x10", 16},
        {"0X1f", 31},
        {"x10", 16},
        {"Xff", 255},
        {"$1", 1},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"-$1", -1},
        {"-0x10", -16},
        {"$0000000001", 1},
        {"$100000000", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"$G", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"- 1", std::nullopt},
        {"1.0", std::nullopt},
        {"1 ", std::nullopt},
        {"yes", std::nullopt},
        {"true", std::nullopt},
        {"0x0x1", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        EXPECT_EQ(parseProfileInteger(row.text), row.value);
    }
}

TEST(IniFileTest, TickIsANumberOtherThanZero) {
    // "quoted" ticks because quotes are removed before the number is read. "trailing" does not,
    // because the kept " ; ticked" makes it no number. "big" does not, because it overflows.
    const TIniFile ini =
        TIniFile::fromText("[items]\n"
                           "one=1\nminus=-1\ntwo=2\nhex=0x10\ndollar=$1\nall=$FFFFFFFF\n"
                           "quoted=\"1\"\n"
                           "zero=0\nempty=\nyes=yes\ntrue=true\npoint=1.0\n"
                           "big=2147483648\ntrailing=1 ; ticked\n");
    const char* ticked[] = {"one", "minus", "two", "hex", "dollar", "all", "quoted"};
    const char* unticked[] = {"zero",  "empty", "yes",      "true",
                              "point", "big",   "trailing", "missing"};
    for (const char* key : ticked) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(ini.readTick("items", key, false));
    }
    for (const char* key : unticked) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ini.readTick("items", key, false));
    }
    // "yes" is no number, so the given default decides the result: true here, false in the loop
    // above.
    EXPECT_TRUE(ini.readTick("items", "yes", true)) << "no number gives the default";
}

TEST(IniFileTest, ReadsAFileFromDisk) {
    test::ScratchDir dir;
    test::writeFile(dir.file("c.ini"), "[items]\r\nb=1\r\na=0\r\n");
    std::vector<std::string> names;
    TIniFile(dir.file("c.ini")).readSection("items", names);
    EXPECT_EQ(names, (Rows{"b", "a"}));

    // Seeded again, so the empty result shows the list is cleared when the file cannot be read.
    names = {"stale"};
    TIniFile(dir.file("missing.ini")).readSection("items", names);
    EXPECT_TRUE(names.empty()) << "a file that cannot be read lists nothing";
}

// Catalogues put together from the odd pieces the rules care about, read from memory and from
// a file (through the reader's 64 KiB buffer, lines falling across its ends), against the
// rules written the plain way.
TEST(IniFileTest, ReadingTheFileInPiecesGivesWhatThePlainRulesGive) {
    using namespace std::string_literals;
    // Headers, names, values and other lines, each chosen to hit one of the reading rules,
    // including NUL bytes, quotes, blanks, comments and near-headers.
    const std::vector<std::string> headers = {
        "[items]", "[ Items ]", "[FILESERVER]", "[FileLocal]",        "[other]",
        "[items",  "[it]ems]",  "[items\0x]"s,  "  [FileServer] ; c", "[]"};
    const std::vector<std::string> names = {"a",
                                            "A",
                                            "b",
                                            "GnGeo 0.7",
                                            "FileServer0",
                                            "fileserver1",
                                            "FileServer2 \t",
                                            "FileLocal0",
                                            "FileLocal1",
                                            "",
                                            " ",
                                            "x\0y"s,
                                            "\xC5\xBB\xC3\xB3\xC5\x82w",
                                            "=",
                                            "[a]",
                                            ";b"};
    const std::vector<std::string> values = {
        "1",   "0",     "",      "\"1\"",      "'x'",         "\"", "0x10",       "$1",
        "yes", "a ; b", "v\0w"s, "  padded  ", "\"unclosed'", "-1", "2147483648", "=x"};
    const std::vector<std::string> others = {
        "; comment", "junk without equals", "", "   ", "\t=\t", "\f", "key\0=x"s};
    const std::vector<std::string> ends = {"\n", "\r\n", "\r", "\r\r\n"};
    // Fixed seed, so every run builds the same 400 texts and a failing round can be reproduced.
    std::mt19937 random(2024);
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    // Lengths straddle the 2047-byte value limit and the 16,384-byte listing limit, and 70000
    // crosses the 64 KiB read buffer in a single line.
    auto longText = [&](char c) {
        // Around the value buffer, around the listing buffer, or well past the read buffer.
        const std::size_t sizes[] = {2046, 2047, 2048, 2049, 2050, 16381, 16382, 16383, 70000};
        return std::string(sizes[random() % std::size(sizes)], c);
    };

    test::ScratchDir dir;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        std::string text = chance(10) ? "\xEF\xBB\xBF" : "";
        // The last 20 rounds use 3000 lines, so the file spans several reads of the buffer.
        const int lines = round < 380 ? 1 + static_cast<int>(random() % 40) : 3000;
        for (int l = 0; l < lines; ++l) {
            // Kinds 0 and 1 give a header (20%), kind 2 another line (10%), and the rest a key
            // line (70%), of which about 5% get a long name or value.
            const int kind = static_cast<int>(random() % 10);
            if (kind < 2)
                text += pick(headers);
            else if (kind < 3)
                text += pick(others);
            else
                text +=
                    (chance(5) ? longText('n') : pick(names)) + (chance(10) ? " = " : "=") +
                    (chance(5) ? (chance(50) ? "\"" : "") + longText('v') + "\"" : pick(values));
            text += pick(ends);
        }
        // If the text ends in line ends only, find_last_not_of gives npos, npos + 1 wraps to 0,
        // and the whole text is erased.
        if (chance(50))
            text.erase(text.find_last_not_of("\r\n") + 1); // no line end after the last line

        // The model reads the same text by the plain rules, and both readers must agree with it on
        // every query.
        const model::ProfileModel rules(text);
        test::writeFile(dir.file("c.ini"), text);
        const TIniFile fromFile(dir.file("c.ini"));
        const TIniFile fromText = TIniFile::fromText(text);
        for (const TIniFile* ini : {&fromFile, &fromText}) {
            SCOPED_TRACE(ini == &fromFile ? "from the file" : "from memory");
            // Fixed keys, including an empty one and missing ones, plus every name the items
            // listing returns (added below), so each listed key's value and tick are also
            // compared.
            std::vector<std::string> keys = {"FileServer0",
                                             "fileserver1",
                                             "FileServer2",
                                             "FileLocal0",
                                             "FileLocal1",
                                             "missing",
                                             "",
                                             "x"};
            for (const char* section : {"items", "FileServer", "FileLocal", "other", ""}) {
                SCOPED_TRACE(section);
                std::vector<std::string> listed{"left over"};
                ini->readSection(section, listed);
                ASSERT_EQ(listed, rules.readSection(section));
                if (std::string(section) == "items")
                    keys.insert(keys.end(), listed.begin(), listed.end());
            }
            for (const char* section : {"items", "FileServer", "FileLocal"}) {
                SCOPED_TRACE(section);
                // The batch readers are checked key by key against the model's single-key answers,
                // with the defaults "0" and false.
                const auto strings = ini->readStrings(section, keys, "0");
                const auto ticks = ini->readTicks(section, keys, false);
                for (std::size_t k = 0; k < keys.size(); ++k) {
                    SCOPED_TRACE(keys[k].substr(0, 40));
                    ASSERT_TRUE(strings[k] == rules.readString(section, keys[k], "0"));
                    ASSERT_EQ(ticks[k], rules.readTick(section, keys[k], false));
                }
                // The single-key readers are checked once more on the last key with other
                // defaults, so a default is shown to be passed through and not fixed to "0" or
                // false.
                ASSERT_TRUE(ini->readString(section, keys.back(), "dflt") ==
                            rules.readString(section, keys.back(), "dflt"));
                ASSERT_EQ(ini->readTick(section, keys.back(), true),
                          rules.readTick(section, keys.back(), true));
            }
        }
    }
}

// Paths that are not regular files list nothing, and the seeded entry is cleared in both cases.
TEST(IniFileTest, SomethingOtherThanAFileReadsAsEmpty) {
    test::ScratchDir dir;
    std::vector<std::string> names{"stale"};
    TIniFile(dir.path()).readSection("items", names);
    EXPECT_TRUE(names.empty()) << "a folder";
    names = {"stale"};
    TIniFile("/dev/zero").readSection("items", names);
    EXPECT_TRUE(names.empty()) << "a device that never ends";
}

} // namespace
} // namespace korvane::catalogue
