// What only POSIX systems have: "/" paths, the executable bit, descriptors of folders,
// symbolic links anyone may make. The Windows forms are in support_windows_test.cpp.
#include "scratch_dir.h"
#include "support/folders.h"
#include "support/own_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace korvane {
namespace {

using test::ScratchDir;
using test::writeFile;

TEST(Folders, FullPathFoldsRelativeSegments) {
    const std::string cwd = currentFolder();
    EXPECT_EQ(fullPath("/a/./b/../c"), "/a/c");
    EXPECT_EQ(fullPath("x.ini"), (cwd == "/" ? "" : cwd) + "/x.ini");
    EXPECT_EQ(fullPath("/"), "/");
    const auto folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(::access((folder + "support_tests").c_str(), X_OK), 0);
}

TEST(OwnFiles, AreTheShippedFilesInTheProgramFolderAndTheRunningExecutable) {
    const auto files = ownFiles("/opt/korvane/");
    for (const char* name : {"korvane", "korvane-cli", "README.md", "korvane.png",
                             "korvane.desktop", "install-desktop-entry.sh"}) {
        EXPECT_NE(std::find(files.begin(), files.end(), std::string("/opt/korvane/") + name),
                  files.end())
            << name;
    }
    EXPECT_NE(std::find(files.begin(), files.end(), programFolder() + "support_tests"),
              files.end());
}

TEST(OwnFiles, ADestinationIsCoveredByNameInTheFolderOrByBeingTheSameFile) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    const std::string program = dir.file("program/");
    const std::string other = dir.file("other/");
    fs::create_directories(program);
    fs::create_directories(other);
    writeFile(program + "korvane-cli", "the program");
    fs::create_hard_link(program + "korvane-cli", other + "hard-link");
    fs::create_symlink(program + "korvane-cli", other + "symbolic-link");
    const ProtectedFiles own({program + "korvane-cli", program + "korvane.png"});

    struct Row {
        const char* name;
        std::string folder;
        std::string leaf;
        bool byFolder;      // an extraction, which replaces a link at the destination
        bool byPath;        // a file opened by its path, links followed
        bool folds = false; // the extraction's probe says the folder folds case
    };
    const Row rows[] = {
        {"the file itself", program, "korvane-cli", true, true},
        {"a listed file not there yet", program, "korvane.png", true, true},
        {"another file beside them", program, "game.zip", false, false},
        {"the same name elsewhere", other, "korvane-cli", false, false},
        {"a hard link elsewhere", other, "hard-link", true, true},
        {"a symbolic link to it", other, "symbolic-link", false, true},
        {"a path through .. into the folder", other + "../program/", "korvane-cli", true, true},
        {"another case where names do not fold", program, "KORVANE-CLI", false, false},
        {"another case where the probe says they fold", program, "KORVANE-CLI", true, false, true},
        {"a listed file not there yet, another case", program, "Korvane.PNG", true, false, true},
        {"a Kelvin sign for the K", program, "\xe2\x84\xaaorvane-cli", true, false, true},
        {"a folding folder elsewhere", other, "KORVANE-CLI", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = ::open(row.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(own.covers(fd, row.leaf, row.folds), row.byFolder);
        ::close(fd);
        EXPECT_EQ(own.covers(row.folder + row.leaf), row.byPath);
    }
    EXPECT_FALSE(ProtectedFiles().covers(program + "korvane-cli"));
    // Without a probe, a folder whose names fold shows it by finding our file in another case
    // (on a folding file system it always does; here a file of that name stands for it).
    writeFile(program + "KORVANE-CLI", "stands for a folded lookup");
    EXPECT_TRUE(own.covers(program + "Korvane-Cli"));
}

} // namespace
} // namespace korvane
