/*
 * Tests the portable support layer: the full-stop rule that errorDisplayText applies to messages,
 * how createFileForWriting empties, resizes, locks and reports failures for a file, and how the
 * current-folder helpers behave when the folder is changed, missing, or removed and made again.
 * Every test works inside its own ScratchDir, so its files vanish with it. The folder tests record
 * the folder they found and set it back at their end. Table rows run under SCOPED_TRACE, so a
 * failure names the row that failed.
 */
#include "scratch_dir.h"
#include "support/error.h"
#include "support/error_display.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "support/os_message.h"
#include "test_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace korvane {
namespace {

using test::readFile;
using test::ScratchDir;
using test::writeFile;

// The rows pin the rule by the last byte compared with '.' (0x2E). '/' is 0x2F and gains a stop,
// while '-' (0x2D), '!', '(' and ')' and the blank stay as they are. The eight-bit byte 0xBF
// counts as above, so the comparison treats bytes as unsigned.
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
    // The empty row has no last character to test, and it must come back empty rather than as a
    // lone full stop.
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
        // The old 24-byte content must be gone on opening, so both the size and the write position
        // start at 0.
        auto file = createFileForWriting(path);
        EXPECT_EQ(file.size(), 0);
        EXPECT_EQ(file.position(), 0);
        EXPECT_EQ(file.path(), path);
        file.write("new", 3);
        file.setSize(10); // extended ...
        EXPECT_EQ(file.size(), 10);
        file.setSize(file.position()); // ... and cut back to what was written
    }
    // The inner scope closes the stream before the read. The extension to 10 bytes was cut back to
    // position 3, which leaves exactly "new".
    EXPECT_EQ(readFile(path), "new");
}

// A second createFileForWriting on a held file must throw and must not truncate the file. The
// refused open is expected to happen before any emptying.
TEST(CreateFileForWriting, SecondWriterIsKeptOutWhileTheFirstHoldsTheFile) {
    ScratchDir dir;
    const auto path = dir.file("held.ini");
    auto first = createFileForWriting(path);
    first.write("kept", 4);
    try {
        createFileForWriting(path);
        FAIL() << "a second writer got in";
    } catch (const FileError& e) {
        // The message quotes the full path and then appends the lock reason the platform gives for
        // a file in use.
        EXPECT_EQ(e.message(), "Cannot create file \"" + path + "\". " +
                                   lockFailureMessage(test::system::fileInUseError()));
    }
    first.close();
    EXPECT_EQ(readFile(path), "kept"); // not emptied by the refused writer
    // Once the first stream is closed, the lock is released and a new writer opens without an
    // exception.
    EXPECT_NO_THROW(createFileForWriting(path));
}

TEST(CreateFileForWriting, FailureNamesTheFullPathAndTheSystemsReason) {
    ScratchDir dir;
    // A real folder named "sub" stands where a file is asked for in the second row.
    std::filesystem::create_directory(dir.file("sub"));
    struct Row {
        const char* name;
        std::string path; // as given
        std::string full; // as the message names it
        std::string reason;
    };
    std::vector<Row> rows = {
        {"missing folder", dir.file("no/such/x.ini"), dir.file("no/such/x.ini"),
         osMessage(test::system::missingFolderError())},
        {"folder in the way", dir.file("sub/../sub"), dir.file("sub"),
         test::system::onWindows() ? "" : "Is a directory"},
    };
    if (!test::system::onWindows()) {
        // Writes under /proc fail even for root, so this holds in CI too.
        rows.push_back(
            {"read-only place", "/proc/checklistupdate.ini", "/proc/checklistupdate.ini", ""});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            createFileForWriting(row.path);
            FAIL() << "created";
        } catch (const FileError& e) {
            const std::string prefix = "Cannot create file \"" + row.full + "\". ";
            // Only the prefix is compared for every row; the reason is compared only where the row
            // gives one.
            EXPECT_EQ(e.message().substr(0, prefix.size()), prefix);
            if (!row.reason.empty()) {
                EXPECT_EQ(e.message().substr(prefix.size()), row.reason);
            }
            // The message must not end in a full stop of its own, so the display rule in the first
            // test adds exactly one.
            EXPECT_NE(e.message().back(), '.');
        }
    }
}

TEST(Folders, SetCurrentFolderChangesWhereRelativeFilesGo) {
    ScratchDir dir;
    const std::string before = currentFolder();
    setCurrentFolder(dir.path());
    EXPECT_EQ(currentFolder(), dir.path());
    // EXPECT rather than ASSERT keeps a failure here from skipping the restore on the next line.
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
    // After removal, currentFolder still names the deleted path, and fullPath keeps building
    // relative names on it.
    EXPECT_EQ(currentFolder(), folder);
    EXPECT_EQ(fullPath("x.ini"), withTrailingSeparator(folder) + "x.ini");
    std::filesystem::create_directory(folder);
    // Re-creating a folder at the same path makes it current again, as the write into it then
    // shows.
    EXPECT_EQ(currentFolder(), folder);
    writeFile(fullPath("made-here"), "x");
    EXPECT_EQ(readFile(folder + "/made-here"), "x") << "the new folder is the current one";
    setCurrentFolder(before);
}

} // namespace
} // namespace korvane
