// What an entry's destination holds before the extraction decides how its file is written: a
// new file straight under its name, anything else replaced whole, nothing written through a
// link, and no half-written file left behind.
#include "destination_fixture.h"

namespace korvane::test {
namespace {

std::string text(std::size_t size) {
    std::string out;
    for (int i = 0; out.size() < size; ++i)
        out += "row " + std::to_string(i) + "\n";
    out.resize(size);
    return out;
}

TEST_F(Destination, DamagedNewFilesLeaveNothingBehind) {
    const std::string data = text(300000);
    auto entry = [&](const std::string& name) {
        ZipEntry e;
        e.name = name;
        e.data = data;
        return e;
    };
    ZipEntry badCrc = entry("new/crc.bin");
    badCrc.crc32 = crc32Of(data) ^ 1;
    ZipEntry cutShort = entry("new/cut.bin");
    cutShort.rawData = deflateRaw(data).substr(0, deflateRaw(data).size() / 2);
    ZipEntry garbage = entry("new/garbage.bin");
    garbage.rawData = std::string(5000, '\xff');
    ZipEntry bomb = entry("new/bomb.bin");
    bomb.rawData = deflateRaw(data + std::string(4 << 20, '\0'));
    ZipBuilder builder;
    builder.add(badCrc).add(cutShort).add(garbage).add(bomb).file("new/good.txt", "good");
    extract(builder);

    // Only the good file: no damaged one under its name, no temporary beside it.
    const Tree tree = snapshot(dir.file("base"));
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.at("new/good.txt").content, "good");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("4 entries of"), std::string::npos) << messages[0];
}

// destination_posix_test.cpp plants symbolic links there.
TEST_F(Destination, WhatStandsThereIsReplacedWholeAndNeverWrittenThrough) {
    namespace fs = std::filesystem;
    replacedWholeAndNeverWrittenThrough({
        {"nothing", [](const std::string&, const std::string&) {}},
        {"a longer file",
         [](const std::string& base, const std::string&) {
             writeFile(base + "/f", std::string(100000, 'x'));
         }},
        {"a read-only file",
         [](const std::string& base, const std::string&) {
             writeFile(base + "/f", "old");
             fs::permissions(base + "/f", fs::perms::owner_read | fs::perms::group_read |
                                              fs::perms::others_read);
         }},
        {"a hard link to a file outside",
         [](const std::string& base, const std::string& outside) {
             fs::create_hard_link(outside + "/target.txt", base + "/f");
         }},
    });
}

} // namespace
} // namespace korvane::test
