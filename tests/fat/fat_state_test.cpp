// What is on a FAT32 card of a package: status, repair and remove where names fold case and
// FAT's name rules hold.
#include "batch/package_state.h"
#include "fat_fixture.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

class FatState : public FatTest {
protected:
    // When the base skips, no program folder or archive is made.
    void SetUp() override {
        FatTest::SetUp();
        if (IsSkipped())
            return;
        fs::create_directories(program);
        // Two entries differ only in case, and a:b.txt has a name FAT cannot hold.
        writeFile(archive, ZipBuilder()
                               .file("emu/Readme.txt", "first")
                               .file("emu/readme.txt", "the later one")
                               .file("emu/emu.gpe", std::string(70000, 'e'))
                               .file("emu/a:b.txt", "no name FAT holds")
                               .file("emu/skins/default.txt", "skin")
                               .build());
    }
    batch::PackageFiles inspect() {
        return batch::PackageFolder(card->path(), program).inspect(archive);
    }

    // Ends with a slash, so the archive path is the folder and the name joined directly.
    const std::string program = dir.file("program") + "/";
    const std::string archive = program + "emu.zip";
};

TEST_F(FatState, StatusRepairAndRemoveGoByTheCardsNames) {
    extract(archive, card->path());
    // Remounted so that what is inspected comes from the image and not from a cache.
    card->remount();
    // The card holds the later entry under one name, in whatever case it shows it.
    EXPECT_EQ(inspect().state, batch::LocalState::Installed) << "a:b.txt is no part of it";
    // A file renamed to capitals still counts as installed, as the names compare without case.
    fs::rename(card->file("emu/skins/default.txt"), card->file("emu/skins/DEFAULT.TXT"));
    EXPECT_EQ(inspect().state, batch::LocalState::Installed);

    // On FAT this writes the file extracted as emu/readme.txt, so that entry shows as changed, and
    // removing emu.gpe makes it missing.
    writeFile(card->file("EMU/README.TXT"), "edited on the card");
    fs::remove(card->file("emu/emu.gpe"));
    card->remount();
    const batch::PackageFiles files = inspect();
    EXPECT_EQ(files.state, batch::LocalState::Changed);
    ASSERT_EQ(files.changed.size(), 1u);
    EXPECT_EQ(files.changed[0].relative(), "emu/readme.txt");
    ASSERT_EQ(files.missing.size(), 1u);
    EXPECT_EQ(files.missing[0].relative(), "emu/emu.gpe");

    // The repair extracts only the two entries by their index, keeping folder names and
    // overwriting what is there.
    zip.setZipFilename(archive);
    zip.selectEntries({files.changed[0].index, files.missing[0].index});
    zip.setExtrBaseDir(card->path());
    zip.ExtrOptions().add(archive::ExtrOpts::ExtrDirNames);
    zip.ExtrOptions().add(archive::ExtrOpts::ExtrOverWrite);
    zip.ExtractFiles();
    EXPECT_TRUE(zip.lastExtractionComplete()) << (messages.empty() ? "" : messages.back());
    card->remount();
    EXPECT_EQ(inspect().state, batch::LocalState::Installed);
    // Read through yet another case, the file holds the later entry's content.
    EXPECT_EQ(readFile(card->file("emu/README.txt")), "the later one");

    writeFile(card->file("emu/skins/default.txt"), "my skin"); // DEFAULT.TXT, as it shows
    writeFile(card->file("emu/NOTES.TXT"), "a user's own file");
    // Removes two files, readme and emu.gpe; the edited skin is kept, and NOTES.TXT, which is not
    // in the archive, stays.
    const batch::RemovedFiles removed = batch::PackageFolder(card->path(), program).remove(archive);
    card->remount();
    EXPECT_EQ(removed.removed, 2);
    ASSERT_EQ(removed.kept.size(), 1u);
    EXPECT_EQ(removed.kept[0].relative(), "emu/skins/default.txt");
    // emu and emu/skins remain because they still hold files.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(card->path()))
        left.push_back(fs::relative(entry.path(), card->path()).generic_string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"emu", "emu/NOTES.TXT", "emu/skins",
                                              "emu/skins/DEFAULT.TXT"}));
}

} // namespace
} // namespace korvane::test
