#pragma once

#include "archive/zip_master.h"
#include "current_folder_guard.h"
#include "scratch_dir.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace korvane::test {

// The room an archive needs, counted before the first byte: one that does not fit writes
// nothing at all, named with the room it needs and the room there is; files it replaces count
// as freed, files kept as needing nothing.
struct RoomCase {
    std::string archive = {};              // its bytes
    std::int64_t disk = 0;                 // the disk's size
    int files = 4;                         // on the disk already, in game/
    std::size_t piece = 0;                 // the size of each
    bool oldParts = false;                 // they are the archive's game/partN.bin, else otherN.bin
    bool overwrite = false;                // files there are replaced
    std::size_t filler = 0;                // the size of keep.bin beside game/, taking room
    std::vector<std::uint64_t> sizes = {}; // of the files written, when it does not fit; else empty
    std::string part0 = {};                // game/part0.bin afterwards, when it fits
};

inline std::string groupedDigits(std::uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

inline void expectRoomCounted(const RoomCase& row) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    const std::string archive = dir.file("pkg.zip");
    writeFile(archive, row.archive);
    const SmallDisk disk(dir.file("disk"), row.disk);
    fs::create_directory(disk.file("game"));
    std::set<std::string> before = {"game"};
    for (int i = 0; i < row.files; ++i) {
        const std::string old = (row.oldParts ? "part" : "other") + std::to_string(i) + ".bin";
        writeFile(disk.file("game/" + old), std::string(row.piece, 'o'));
        before.insert(old);
    }
    if (row.filler > 0) {
        writeFile(disk.file("keep.bin"), std::string(row.filler, 'k'));
        before.insert("keep.bin");
    }
    const std::uint64_t free = disk.freeBytes();
    const std::uint64_t block = disk.blockBytes();
    CurrentFolderGuard folder;

    std::vector<std::string> messages;
    archive::TZipMaster zip([&](const std::string& text) { messages.push_back(text); });
    zip.setZipFilename(archive);
    zip.FSpecArgs().push_back("*.*");
    zip.setExtrBaseDir(disk.path());
    zip.ExtrOptions().add(archive::ExtrOpts::ExtrDirNames);
    if (row.overwrite)
        zip.ExtrOptions().add(archive::ExtrOpts::ExtrOverWrite);
    zip.ExtractFiles();

    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(disk.path()))
        names.insert(item.path().filename().string());
    if (row.sizes.empty()) {
        EXPECT_TRUE(zip.lastExtractionComplete());
        EXPECT_EQ(messages, std::vector<std::string>{});
        EXPECT_EQ(readFile(disk.file("game/part0.bin")), row.part0);
        return;
    }
    std::uint64_t needed = 0;
    for (const std::uint64_t size : row.sizes)
        needed += (size + block - 1) / block * block;
    EXPECT_EQ(messages, std::vector<std::string>{
                            "Nothing was extracted from \"" + archive +
                            "\": not enough room: its files need " + groupedDigits(needed) +
                            " bytes, and the disk has " + groupedDigits(free) + " bytes free"});
    EXPECT_EQ(names, before) << "nothing written, not even a temporary file";
}

} // namespace korvane::test
