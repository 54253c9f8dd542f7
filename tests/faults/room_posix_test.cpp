// The room count against what runs out on Linux file systems: the free files (inodes) of a
// tmpfs, a small disk mounted below the extraction folder, a name written more than once, and
// the blocks ext4 keeps for root. Each needs mounts of its own (root).
#include "batch/download_batch.h"
#include "current_folder_guard.h"
#include "room_check.h"
#include "small_disk.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

std::uint64_t freeFiles(const std::string& path) {
    struct statvfs st {};
    return ::statvfs(path.c_str(), &st) == 0 ? st.f_favail : 0;
}

std::uint64_t entriesBelow(const std::string& path) {
    return static_cast<std::uint64_t>(
        std::distance(fs::recursive_directory_iterator(path), fs::recursive_directory_iterator()));
}

class Room : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = SmallDisk::noneOfItsOwn(); !why.empty())
            GTEST_SKIP() << why;
    }
    // Extracts the archive into folder as the download batch does; the messages it showed.
    std::vector<std::string> extract(const std::string& archive, const std::string& folder) {
        std::vector<std::string> messages;
        archive::TZipMaster zip([&](const std::string& text) { messages.push_back(text); });
        zip.setZipFilename(write(archive));
        batch::extractAll(zip, folder);
        return messages;
    }
    std::string write(const std::string& archive) {
        writeFile(dir.file("pkg.zip"), archive);
        return dir.file("pkg.zip");
    }
    std::string refusal(const std::string& why) const {
        return "Nothing was extracted from \"" + dir.file("pkg.zip") +
               "\": not enough room: " + why;
    }

    ScratchDir dir;
    CurrentFolderGuard folder;
};

// 1,000 empty files onto a tmpfs of 200 files wrote 198 and failed the rest.
TEST_F(Room, FilesAndFoldersCountAgainstTheFreeFiles) {
    struct Row {
        const char* name;
        int folders;
        int filesEach;
        bool fits;
    };
    const Row rows[] = {
        {"empty files", 0, 1000, false},
        {"folders of a file each", 120, 1, false},
        {"as many as there is room for", 9, 10, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SmallDisk disk(dir.file(row.name), 8 << 20, 200);
        ZipBuilder builder;
        for (int f = 0; f < std::max(row.folders, 1); ++f)
            for (int i = 0; i < row.filesEach; ++i)
                builder.file((row.folders ? "d" + std::to_string(f) + "/" : "") + std::to_string(i),
                             "");
        const std::uint64_t made =
            static_cast<std::uint64_t>(row.folders) +
            static_cast<std::uint64_t>(std::max(row.folders, 1) * row.filesEach);
        const std::uint64_t free = freeFiles(disk.path());
        const auto messages = extract(builder.build(), disk.path());
        if (row.fits) {
            EXPECT_EQ(messages, std::vector<std::string>{});
            EXPECT_EQ(entriesBelow(disk.path()), made);
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{
                                    refusal("it makes " + groupedDigits(made) +
                                            " new files and folders, and the disk has room for " +
                                            groupedDigits(free) + " more")});
            EXPECT_EQ(entriesBelow(disk.path()), 0u) << "nothing is written";
        }
        setCurrentFolder(dir.path());
    }
}

// A disk mounted below the extraction folder holds the entries below its folder, and only
// those: its room is its own.
TEST_F(Room, ATargetOnADiskMountedBelowCountsAgainstThatDisk) {
    const std::string base = dir.file("base");
    fs::create_directory(base);
    const SmallDisk card(base + "/card", 256 * 1024);
    const std::string large = noise(512 * 1024, 1);
    const auto refused =
        extract(ZipBuilder().file("top.bin", large).file("card/big.bin", large).build(), base);
    EXPECT_EQ(refused, std::vector<std::string>{
                           refusal("its files need 524,288 bytes, and the disk of \"card\" has " +
                                   groupedDigits(card.freeBytes()) + " bytes free")});
    EXPECT_EQ(entriesBelow(base), 1u) << "only the mount point";
    setCurrentFolder(dir.path());
    const auto written = extract(
        ZipBuilder().file("top.bin", large).file("card/small.bin", noise(64 * 1024, 2)).build(),
        base);
    EXPECT_EQ(written, std::vector<std::string>{});
    EXPECT_TRUE(readFile(base + "/top.bin") == large);
}

// Three entries of one name leave the last one: only its size needs room, as unzip -o writes
// them.
TEST_F(Room, ANameWrittenMoreThanOnceCountsOnceAtTheLastSize) {
    const SmallDisk disk(dir.file("disk"), 256 * 1024);
    ZipBuilder builder;
    for (int i = 0; i < 3; ++i)
        builder.file("game/same.bin", noise(96 * 1024, i));
    EXPECT_EQ(extract(builder.build(), disk.path()), std::vector<std::string>{});
    EXPECT_TRUE(readFile(disk.file("game/same.bin")) == noise(96 * 1024, 2));
}

// ext4 keeps blocks for root (its reserved user by default): as root, an archive that fits
// only in them is written.
TEST_F(Room, TheBlocksKeptForRootAreRootsToTake) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string image = dir.file("ext4.img");
    const std::string mounted = dir.file("ext4");
    fs::create_directory(mounted);
    const std::string made = "mkfs.ext4 -q -F -m 50 " + image +
                             " 8M >/dev/null 2>&1 && mount -o loop " + image + " " + mounted +
                             " >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0)
        GTEST_SKIP() << "no ext4 image can be mounted here (mkfs.ext4, a loop device)";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mounted};
    struct statvfs st {};
    ASSERT_EQ(::statvfs(mounted.c_str(), &st), 0);
    // Fill what everyone may use, leaving the reserved half.
    writeFile(mounted + "/filler.bin", std::string(st.f_bavail * st.f_frsize, 'f'));
    ASSERT_EQ(::statvfs(mounted.c_str(), &st), 0);
    ASSERT_LT(st.f_bavail * st.f_frsize, 1u << 20);
    ASSERT_GT(st.f_bfree * st.f_frsize, 2u << 20);
    const std::string data = noise(1 << 20, 3);
    EXPECT_EQ(extract(ZipBuilder().file("game.bin", data).build(), mounted),
              std::vector<std::string>{});
    EXPECT_TRUE(readFile(mounted + "/game.bin") == data);
}

} // namespace
} // namespace korvane::test
