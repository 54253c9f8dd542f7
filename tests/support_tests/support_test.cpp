#include "scratch_dir.h"
#include "support/error.h"
#include "support/error_display.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "support/own_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

using test::readFile;
using test::ScratchDir;
using test::writeFile;

TEST(ErrorDisplay, AppendsFullStopAfterCharactersCodedAboveIt) {
    struct Row {
        const char* name;
        std::string message;
        std::string shown;
    };
    const Row rows[] = {
        {"letter", "Host not found", "Host not found."},
        {"digit", "Error 2", "Error 2."},
        {"colon", "Reason:", "Reason:."},
        {"question mark", "Why?", "Why?."},
        {"slash", "a/", "a/."},
        {"full stop", "Done.", "Done."},
        {"exclamation", "Stop!", "Stop!"},
        {"parenthesis", "(x)", "(x)"},
        {"blank", "ends in blank ", "ends in blank "},
        {"minus", "a-", "a-"},
        {"eight-bit letter", "Za\xBF", "Za\xBF."},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorDisplayText(row.message), row.shown);
    }
}

TEST(CreateFileForWriting, CreatesOrEmptiesAndWritesFromPositionZero) {
    ScratchDir dir;
    const auto path = dir.file("a.bin");
    writeFile(path, "old content that is long");
    {
        auto file = createFileForWriting(path);
        EXPECT_EQ(file.size(), 0);
        EXPECT_EQ(file.position(), 0);
        EXPECT_EQ(file.path(), path);
        file.write("new", 3);
        file.setSize(10); // extended ...
        EXPECT_EQ(file.size(), 10);
        file.setSize(file.position()); // ... and cut back to what was written
    }
    EXPECT_EQ(readFile(path), "new");
}

TEST(CreateFileForWriting, SecondWriterIsKeptOutWhileTheFirstHoldsTheFile) {
    ScratchDir dir;
    const auto path = dir.file("held.ini");
    auto first = createFileForWriting(path);
    first.write("kept", 4);
    try {
        createFileForWriting(path);
        FAIL() << "a second writer got in";
    } catch (const FileError& e) {
        EXPECT_EQ(e.message(), "Cannot create file \"" + path +
                                   "\". The process cannot access the file because it is being "
                                   "used by another process");
    }
    first.close();
    EXPECT_EQ(readFile(path), "kept"); // not emptied by the refused writer
    EXPECT_NO_THROW(createFileForWriting(path));
}

TEST(CreateFileForWriting, FailureNamesTheFullPathAndTheSystemsReason) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    struct Row {
        const char* name;
        std::string path; // as given
        std::string full; // as the message names it
        std::string reason;
    };
    const Row rows[] = {
        {"missing folder", dir.file("no/such/x.ini"), dir.file("no/such/x.ini"),
         "No such file or directory"},
        {"folder in the way", dir.file("sub/../sub"), dir.file("sub"), "Is a directory"},
        // Writes under /proc fail even for root, so this holds in CI too.
        {"read-only place", "/proc/checklistupdate.ini", "/proc/checklistupdate.ini", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            createFileForWriting(row.path);
            FAIL() << "created";
        } catch (const FileError& e) {
            const std::string prefix = "Cannot create file \"" + row.full + "\". ";
            EXPECT_EQ(e.message().substr(0, prefix.size()), prefix);
            if (!row.reason.empty()) {
                EXPECT_EQ(e.message().substr(prefix.size()), row.reason);
            }
            EXPECT_NE(e.message().back(), '.');
        }
    }
}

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

TEST(Folders, SetCurrentFolderChangesWhereRelativeFilesGo) {
    ScratchDir dir;
    const std::string before = currentFolder();
    setCurrentFolder(dir.path());
    EXPECT_EQ(currentFolder(), dir.path());
    EXPECT_THROW(setCurrentFolder(dir.file("missing")), FileError);
    setCurrentFolder(before);
}

TEST(Folders, ARemovedCurrentFolderIsNamedAndEnteredAgainOnceItIsBack) {
    ScratchDir dir;
    const std::string before = currentFolder();
    const std::string folder = dir.file("current");
    std::filesystem::create_directory(folder);
    setCurrentFolder(folder);
    std::filesystem::remove(folder);
    EXPECT_EQ(currentFolder(), folder);
    EXPECT_EQ(fullPath("x.ini"), folder + "/x.ini");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(currentFolder(), folder);
    writeFile("made-here", "x");
    EXPECT_EQ(readFile(folder + "/made-here"), "x") << "the new folder is the current one";
    setCurrentFolder(before);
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
        bool byFolder; // an extraction, which replaces a link at the destination
        bool byPath;   // a file opened by its path, links followed
    };
    const Row rows[] = {
        {"the file itself", program, "korvane-cli", true, true},
        {"a listed file not there yet", program, "korvane.png", true, true},
        {"another file beside them", program, "game.zip", false, false},
        {"the same name elsewhere", other, "korvane-cli", false, false},
        {"a hard link elsewhere", other, "hard-link", true, true},
        {"a symbolic link to it", other, "symbolic-link", false, true},
        {"a path through .. into the folder", other + "../program/", "korvane-cli", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = ::open(row.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(own.covers(fd, row.leaf), row.byFolder);
        ::close(fd);
        EXPECT_EQ(own.covers(row.folder + row.leaf), row.byPath);
    }
    EXPECT_FALSE(ProtectedFiles().covers(program + "korvane-cli"));
}

} // namespace
} // namespace korvane
