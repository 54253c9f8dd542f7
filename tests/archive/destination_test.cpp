// What an entry's destination holds before the extraction decides how its file is written: a
// new file straight under its name, anything else replaced whole, nothing written through a
// link, and no half-written file left behind.
#include "archive_fixture.h"
#include "tree.h"
#include "zip_builder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test {
namespace {

class Destination : public ArchiveTest {
protected:
    void extract(ZipBuilder& builder) {
        zip.setZipFilename(write("a.zip", builder.build()));
        zip.FSpecArgs().push_back("*.*");
        zip.setExtrBaseDir(dir.file("base"));
        zip.ExtrOptions().add(ExtrOpts::ExtrDirNames);
        zip.ExtrOptions().add(ExtrOpts::ExtrOverWrite);
        zip.ExtractFiles();
    }
    void SetUp() override { ASSERT_EQ(::mkdir(dir.file("base").c_str(), 0755), 0); }
};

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

TEST_F(Destination, WhatStandsThereIsReplacedWholeAndNeverWrittenThrough) {
    ASSERT_EQ(::mkdir(dir.file("outside").c_str(), 0755), 0);
    writeFile(dir.file("outside/target.txt"), "keep");
    struct Row {
        const char* name;
        void (*plant)(const std::string& base, const std::string& outside);
    };
    const Row rows[] = {
        {"nothing", [](const std::string&, const std::string&) {}},
        {"a longer file",
         [](const std::string& base, const std::string&) {
             writeFile(base + "/f", std::string(100000, 'x'));
         }},
        {"a read-only file",
         [](const std::string& base, const std::string&) {
             writeFile(base + "/f", "old");
             ::chmod((base + "/f").c_str(), 0444);
         }},
        {"a hard link to a file outside",
         [](const std::string& base, const std::string& outside) {
             ::link((outside + "/target.txt").c_str(), (base + "/f").c_str());
         }},
        {"a symbolic link to a file outside",
         [](const std::string& base, const std::string& outside) {
             ::symlink((outside + "/target.txt").c_str(), (base + "/f").c_str());
         }},
        {"a symbolic link to nothing yet",
         [](const std::string& base, const std::string& outside) {
             ::symlink((outside + "/planted.txt").c_str(), (base + "/f").c_str());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        ::unlink(dir.file("base/f").c_str());
        row.plant(dir.file("base"), dir.file("outside"));
        ZipBuilder builder;
        builder.file("f", "own");
        extract(builder);

        EXPECT_TRUE(messages.empty()) << messages.front();
        const Tree base = snapshot(dir.file("base"));
        ASSERT_EQ(base.size(), 1u);
        EXPECT_EQ(base.at("f").type, 'f');
        EXPECT_EQ(base.at("f").content, "own");
        const Tree outside = snapshot(dir.file("outside"));
        EXPECT_EQ(outside.size(), 1u);
        EXPECT_EQ(readFile(dir.file("outside/target.txt")), "keep");
    }
}

} // namespace
} // namespace korvane::test
