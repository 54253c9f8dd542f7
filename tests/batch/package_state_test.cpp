// The package state: the record of each server copy, what a folder holds of a package, and
// taking a package out of it.
#include "batch/download_batch.h"
#include "batch/package_record.h"
#include "batch/package_state.h"
#include "scratch_dir.h"
#include "support/error.h"
#include "support/own_files.h"
#include "test_system.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::batch {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using test::ZipBuilder;

// The etag holds a CR LF followed by text shaped like another field of the file, the partial etag
// holds control bytes, and the key holds a newline and a percent sign, so every value the format
// escapes is exercised.
TEST(StateFile, ServerBytesNeverBreakItsLinesAndComeBackAsTheyWere) {
    PackageRecord record;
    record.address = "http://h/p.zip";
    record.copy = {"\"tag\"\r\narchive=forged.zip", "Thu, 17 Dec 2026 %0A 10:00", 1234};
    record.archive = {1234, 1700000000123456789};
    record.partial = {"W/\"x\"\x7f\x01", "", 99};
    const std::map<std::string, PackageRecord> records{{"a\nb%.zip", record}};
    const std::string text = PackageRecords::format(records);
    // The CR LF must come out as %0D%0A inside the etag line, so no second archive= line can
    // appear, while the quotes are written as they are.
    EXPECT_NE(text.find("\netag=\"tag\"%0D%0Aarchive=forged.zip\n"), std::string::npos) << text;

    // The at() call below throws if the escaped key did not come back to the exact original bytes.
    const auto back = PackageRecords::parse(text);
    ASSERT_EQ(back.size(), 1u);
    const PackageRecord& read = back.at("a\nb%.zip");
    EXPECT_EQ(read.address, record.address);
    EXPECT_EQ(read.copy.etag, record.copy.etag);
    EXPECT_EQ(read.copy.lastModified, record.copy.lastModified);
    EXPECT_EQ(read.copy.length, 1234);
    EXPECT_EQ(read.archive, record.archive);
    EXPECT_EQ(read.partial.etag, record.partial.etag);
    EXPECT_EQ(read.partial.length, 99);
}

// Each case writes a different state file, or none, into a fresh folder, checks whether the good
// record a.zip is still read, and then checks that a save over it works.
TEST(StateFile, AMissingDamagedOrForeignFileReadsAsNoRecord) {
    const std::string good = "korvane-state 1\n\narchive=a.zip\naddress=http://h/a.zip\n";
    struct Case {
        const char* name;
        // For a Case, records is 1 where a.zip must still be found and 0 where nothing may be
        // read.
        std::optional<std::string> content; // none: no file
        std::size_t records;
    };
    // Cutting 5 bytes off the end leaves archive=a.zip whole, so that record survives. In the
    // damaged case the good record must still be read next to the bad lines. The last case is 17
    // << 20, about 17 MiB, of padding, and it must read as empty.
    const Case cases[] = {
        {"no file", std::nullopt, 0},
        {"an empty file", "", 0},
        {"another program's file", "[Settings]\narchive=a.zip\n", 0},
        {"binary garbage", std::string("\0\xff\x01korvane-state 1\n", 20), 0},
        {"cut short in a line", good.substr(0, good.size() - 5), 1},
        {"a damaged escape and a line without a value",
         good + "etag=%G1\nlength\n\narchive=%zz\naddress=x\n", 1},
        {"much too big to be ours", good + std::string(17 << 20, '#'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        // The trailing slash matters because the state file's path is made by plain concatenation
        // with kPackageStateFile.
        const std::string program = dir.file("") + "/";
        if (c.content)
            writeFile(program + kPackageStateFile, *c.content);
        // Constructing the records reads the file at once, so the damaged content is what find
        // sees.
        PackageRecords records(program);
        EXPECT_EQ(records.find("a.zip") != nullptr, c.records == 1);
        // A record written over any of them leaves a good file, and no temporary one.
        records.record("b.zip").address = "http://h/b.zip";
        EXPECT_EQ(records.save(), "");
        EXPECT_NE(PackageRecords(program).find("b.zip"), nullptr);
        // Exactly one entry may remain: the saved state file under its own name, with no temporary
        // file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(program), fs::directory_iterator()), 1);
    }
}

// A package of two folders, unpacked into a scratch folder as the extraction leaves it.
class PackageFolderTest : public ::testing::Test {
protected:
    // The archive and the unpacked tree are built to match, so every test starts from the
    // Installed state.
    PackageFolderTest() {
        fs::create_directories(program);
        // The explicit folder entry "emu/" is why "emu" itself shows up as missing once the whole
        // tree is gone.
        writeFile(archive, ZipBuilder()
                               .folder("emu/")
                               .file("emu/README.txt", "read me")
                               .file("emu/emu.gpe", "binary")
                               .file("emu/skins/default.txt", "skin")
                               .build());
        unpack();
    }
    // These writes must stay byte for byte in line with the archive built in the constructor; any
    // difference turns the starting state into Changed.
    void unpack() {
        fs::create_directories(folder + "/emu/skins");
        writeFile(folder + "/emu/README.txt", "read me");
        writeFile(folder + "/emu/emu.gpe", "binary");
        writeFile(folder + "/emu/skins/default.txt", "skin");
    }
    PackageFiles inspect() { return PackageFolder(folder, program).inspect(archive); }
    static std::vector<std::string> names(const std::vector<archive::PackageEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries)
            out.push_back(entry.relative());
        return out;
    }

    // The member order matters: dir must be built before program, archive and folder, because
    // their initializers call dir.file.
    test::ScratchDir dir;
    const std::string program = dir.file("program") + "/";
    const std::string archive = program + "emu.zip";
    const std::string folder = dir.file("card");
};

// Each case changes the unpacked tree or the archive, inspects, and then restores both, so the
// cases run independently in one fixture.
TEST_F(PackageFolderTest, EachWayATreeDiffersHasItsState) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& archive)> change;
        LocalState state;
        Names changed;
        Names missing;
    };
    // A same-size edit must still count as Changed, so contents are compared and not only sizes.
    // Changed outranks missing files when both occur, a folder or file standing in the other's
    // place counts as changed, and an empty emu folder alone is NotUnpacked.
    const Case cases[] = {
        {"as unpacked", [](auto&, auto&) {}, LocalState::Installed, {}, {}},
        {"one byte other, same size",
         [](auto& f, auto&) { writeFile(f + "/emu/emu.gpe", "binarY"); },
         LocalState::Changed,
         Names{"emu/emu.gpe"},
         {}},
        {"a file cut short",
         [](auto& f, auto&) { writeFile(f + "/emu/emu.gpe", "bin"); },
         LocalState::Changed,
         Names{"emu/emu.gpe"},
         {}},
        {"a file gone",
         [](auto& f, auto&) { fs::remove(f + "/emu/README.txt"); },
         LocalState::Incomplete,
         {},
         Names{"emu/README.txt"}},
        {"a folder gone and a file changed",
         [](auto& f, auto&) {
             fs::remove_all(f + "/emu/skins");
             writeFile(f + "/emu/README.txt", "edited!");
         },
         LocalState::Changed, Names{"emu/README.txt"}, Names{"emu/skins/default.txt"}},
        {"a folder where a file was",
         [](auto& f, auto&) {
             fs::remove(f + "/emu/emu.gpe");
             fs::create_directory(f + "/emu/emu.gpe");
         },
         LocalState::Changed,
         Names{"emu/emu.gpe"},
         {}},
        {"a file where a folder was",
         [](auto& f, auto&) {
             fs::remove_all(f + "/emu/skins");
             writeFile(f + "/emu/skins", "skin");
         },
         LocalState::Changed,
         Names{"emu/skins/default.txt"},
         {}},
        {"only the folder there, from another package",
         [](auto& f, auto&) {
             fs::remove_all(f + "/emu");
             fs::create_directories(f + "/emu");
         },
         LocalState::NotUnpacked,
         {},
         Names{"emu/README.txt", "emu/emu.gpe", "emu/skins/default.txt"}},
        {"nothing unpacked",
         [](auto& f, auto&) { fs::remove_all(f); },
         LocalState::NotUnpacked,
         {},
         Names{"emu", "emu/README.txt", "emu/emu.gpe", "emu/skins/default.txt"}},
        {"no archive", [](auto&, auto& a) { fs::remove(a); }, LocalState::NotDownloaded, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The archive bytes are saved first because the "no archive" case deletes the file.
        const std::string kept = readFile(archive);
        c.change(folder, archive);
        const PackageFiles files = inspect();
        EXPECT_EQ(files.state, c.state) << localStateText(files.state);
        EXPECT_EQ(names(files.changed), c.changed);
        EXPECT_EQ(names(files.missing), c.missing);
        // The tree is rebuilt from nothing, so a case that replaced a folder with a file leaves
        // nothing behind.
        fs::remove_all(folder);
        writeFile(archive, kept);
        unpack();
    }
}

// One link points to a file with the right content and one to a folder holding a matching file;
// both must still count as changed rather than be followed.
TEST_F(PackageFolderTest, ALinkIsNeverTakenForWhatItNames) {
    if (test::system::onWindows())
        GTEST_SKIP() << "file links need a privilege there; folder links are tested below";
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(elsewhere + "/skins");
    writeFile(elsewhere + "/emu.gpe", "binary");
    writeFile(elsewhere + "/skins/default.txt", "skin");
    fs::remove(folder + "/emu/emu.gpe");
    fs::create_symlink(elsewhere + "/emu.gpe", folder + "/emu/emu.gpe");
    fs::remove_all(folder + "/emu/skins");
    fs::create_directory_symlink(elsewhere + "/skins", folder + "/emu/skins");

    const PackageFiles files = inspect();
    EXPECT_EQ(files.state, LocalState::Changed);
    EXPECT_EQ(names(files.changed),
              (std::vector<std::string>{"emu/emu.gpe", "emu/skins/default.txt"}));

    // Only README.txt is a real unchanged file, so one removal; the linked entries are kept and
    // their targets stay untouched.
    const RemovedFiles removed = PackageFolder(folder, program).remove(archive);
    EXPECT_EQ(removed.removed, 1); // README.txt
    EXPECT_EQ(names(removed.kept),
              (std::vector<std::string>{"emu/emu.gpe", "emu/skins/default.txt"}));
    EXPECT_TRUE(fs::is_symlink(folder + "/emu/skins")) << "a link is no empty folder";
    EXPECT_EQ(readFile(elsewhere + "/emu.gpe"), "binary");
    EXPECT_EQ(readFile(elsewhere + "/skins/default.txt"), "skin");
}

// The tree gains an edited package file, a user file inside a package folder, an extra folder, a
// file of another package and a file outside the folder.
TEST_F(PackageFolderTest, RemoveTakesOnlyTheUnchangedFilesItListsAndTheFoldersLeftEmpty) {
    writeFile(folder + "/emu/README.txt", "my notes"); // changed since it was unpacked
    writeFile(folder + "/emu/skins/mine.txt", "a user's own file");
    fs::create_directories(folder + "/emu/saves"); // not the archive's
    writeFile(folder + "/other.txt", "another package");
    writeFile(dir.file("outside.txt"), "outside");
    // As a DOS read-only entry leaves it: still the package's to remove.
    fs::permissions(folder + "/emu/emu.gpe", fs::perms::owner_read | fs::perms::group_read);

    // Removed counts files: emu.gpe, read-only as it is, and skins/default.txt make 2. The skins
    // folder stays because mine.txt is in it.
    const RemovedFiles removed = PackageFolder(folder, program).remove(archive);
    EXPECT_TRUE(removed.notRemoved.empty());
    EXPECT_EQ(removed.removed, 2);
    EXPECT_EQ(names(removed.kept), std::vector<std::string>{"emu/README.txt"});
    EXPECT_EQ(readFile(folder + "/emu/README.txt"), "my notes");
    EXPECT_EQ(readFile(folder + "/emu/skins/mine.txt"), "a user's own file");
    EXPECT_TRUE(fs::is_directory(folder + "/emu/saves"));
    EXPECT_FALSE(fs::exists(folder + "/emu/emu.gpe"));
    EXPECT_FALSE(fs::exists(folder + "/emu/skins/default.txt"));
    EXPECT_EQ(readFile(folder + "/other.txt"), "another package");
    EXPECT_EQ(readFile(dir.file("outside.txt")), "outside");

    // Once the rest is gone too, so are the folders; the folder itself stays.
    fs::remove(folder + "/emu/README.txt");
    fs::remove(folder + "/emu/skins/mine.txt");
    fs::remove(folder + "/emu/saves");
    unpack();
    EXPECT_EQ(PackageFolder(folder, program).remove(archive).removed, 3);
    // The unpack folder itself stays, holding only the other package's file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "only other.txt";
}

// The archive lists README.txt twice and also carries a file named like the program's state file.
TEST_F(PackageFolderTest, AnEntryListedTwiceIsTheLaterOneAndOwnFilesAreNoPart) {
    writeFile(archive, ZipBuilder()
                           .file("emu/README.txt", "first")
                           .file("emu/README.txt", "later")
                           .file(kPackageStateFile, "not ours to write")
                           .build());
    writeFile(program + kPackageStateFile, "korvane-state 1\n");
    // Only the later "later" content matches, so getting Installed shows that the second listing
    // wins.
    writeFile(folder + "/emu/README.txt", "later");
    // Elsewhere a file of that name is the package's like any other.
    writeFile(folder + "/" + kPackageStateFile, "not ours to write");
    EXPECT_EQ(PackageFolder(folder, program).inspect(archive).state, LocalState::Installed);
    // Unpacked into the program folder, the state file there is the program's own.
    fs::create_directories(program + "emu");
    writeFile(program + "emu/README.txt", "later");
    // Here the folder is the program folder, and the state file in it differs from the archive's
    // copy. Installed still results because that entry is skipped, and remove then deletes only
    // README.txt.
    const PackageFiles files = PackageFolder(program, program).inspect(archive);
    EXPECT_EQ(files.state, LocalState::Installed);
    EXPECT_EQ(PackageFolder(program, program).remove(archive).removed, 1);
    EXPECT_TRUE(fs::exists(program + kPackageStateFile));
}

// The archive mixes a DOS-made name with a backslash, a UTF-8 flagged name, a name with a control
// byte, an entry that climbs out of the folder and a symlink entry.
TEST_F(PackageFolderTest, NamesAreTheOnesTheExtractionGivesOnDisk) {
    if (test::system::onWindows())
        GTEST_SKIP() << "the fixture's own file calls take ANSI names there, the package's UTF-8";
    test::ZipEntry dos;
    dos.name = "EMU\\CAF\x82.TXT"; // CP437 from a DOS host, a backslash between
    dos.data = "dos";
    dos.versionMadeBy = test::kMadeOnDos;
    dos.externalAttributes = 0;
    test::ZipEntry utf8;
    utf8.name = "emu/\xC3\xA9t\xC3\xA9.txt";
    utf8.data = "utf-8";
    utf8.flags = 0x0800;
    writeFile(archive, ZipBuilder()
                           .add(dos)
                           .add(utf8)
                           .file("emu/bell\x07.txt", "control byte dropped")
                           .file("../outside.txt", "refused: never part of it")
                           .symlink("emu/link", "/etc/passwd")
                           .build());
    // Only the on-disk forms the extraction would produce are written. Installed therefore means
    // the converted names match, and that neither the refused entry nor the link is expected on
    // disk.
    fs::remove_all(folder);
    fs::create_directories(folder + "/EMU");
    fs::create_directories(folder + "/emu");
    writeFile(folder + "/EMU/CAF\xC3\xA9.TXT", "dos");
    writeFile(folder + "/emu/\xC3\xA9t\xC3\xA9.txt", "utf-8");
    writeFile(folder + "/emu/bell.txt", "control byte dropped");
    const PackageFiles files = inspect();
    EXPECT_EQ(files.state, LocalState::Installed)
        << (files.missing.empty() ? "" : files.missing[0].relative());
}

// The content opens with a local header signature but is not a readable archive.
TEST_F(PackageFolderTest, ADamagedArchiveSaysWhy) {
    writeFile(archive, "PK\x03\x04 not an archive at all");
    const PackageFiles files = inspect();
    // The result is NotDownloaded with a non-empty problem text, while remove throws Error and
    // leaves the unpacked files in place.
    EXPECT_EQ(files.state, LocalState::NotDownloaded);
    EXPECT_FALSE(files.problem.empty());
    EXPECT_THROW(PackageFolder(folder, program).remove(archive), Error);
    EXPECT_TRUE(fs::exists(folder + "/emu/README.txt"));
}

} // namespace
} // namespace korvane::batch
