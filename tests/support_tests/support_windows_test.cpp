// What only Windows has: drive paths, share modes, FormatMessage, the ANSI code page, names
// compared ignoring case. The POSIX forms are in support_posix_test.cpp.
#include "scratch_dir.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "support/input_file.h"
#include "support/os_message.h"
#include "support/own_files.h"
#include "support/windows_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <windows.h>

namespace korvane {
namespace {

using test::readFile;
using test::ScratchDir;
using test::writeFile;

// Opens an existing file through the wide-character API, converting the path from the ANSI code
// page first. It yields INVALID_HANDLE_VALUE on failure, and GetLastError then tells why.
HANDLE openWide(const std::string& path, DWORD access, DWORD share) {
    return ::CreateFileW(windows::wideFromAnsi(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsFolders, PathsAreDrivePathsWithBackslashesAndTheProgramFolderEndsWithOne) {
    // "." is dropped and ".." removes the segment before it, so "C:\a\.\b\..\c" becomes "C:\a\c".
    // Forward slashes come back as backslashes.
    EXPECT_EQ(fullPath("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
    EXPECT_EQ(fullPath("C:/a/b/../c"), "C:\\a\\c");
    EXPECT_EQ(fullPath("x.ini"), withTrailingSeparator(currentFolder()) + "x.ini");
    const std::string folder = programFolder();
    // At least three characters are needed before folder[1] and back() are read, the shortest
    // being a drive root such as "C:\".
    ASSERT_GE(folder.size(), 3u);
    EXPECT_EQ(folder[1], ':') << folder;
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_EQ(executablePath(), folder + "support_tests.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(executablePath()));
}

// Other programs may not even read a file while it is written; nothing ends up emptied by a
// writer that was kept out.
TEST(WindowsFiles, AFileBeingWrittenIsSharedWithNoOne) {
    ScratchDir dir;
    const std::string path = dir.file("body.bin");
    auto file = createFileForWriting(path);
    file.write("kept", 4);
    // The other opener offers to share everything itself, so a refusal can only come from the
    // share mode the writer holds.
    for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
        const HANDLE other = openWide(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "access " << access;
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // This is reached only when the open wrongly succeeded; closing the handle keeps it from
        // holding the file during the later read.
        if (other != INVALID_HANDLE_VALUE)
            ::CloseHandle(other);
    }
    file.close();
    EXPECT_EQ(readFile(path), "kept");
}

// Writes go by position: a seek back and a write leave the bytes after it as they were.
TEST(WindowsFiles, WritesGoToTheStreamsPosition) {
    ScratchDir dir;
    const std::string path = dir.file("positions.bin");
    {
        auto file = createFileForWriting(path);
        file.write("abcdef", 6);
        // Seeking back to 2 and writing two bytes turns "abcdef" into "abXYef" and leaves the
        // position at 4; "ef" is untouched.
        file.seek(2);
        file.write("XY", 2);
        EXPECT_EQ(file.position(), 4);
        // Seeking past the end at 6 and writing at 10 leaves bytes 6 to 9 as zeros, and the size
        // becomes 11.
        file.seek(10);
        file.write("z", 1);
        EXPECT_EQ(file.size(), 11);
    }
    EXPECT_EQ(readFile(path), std::string("abXYef\0\0\0\0z", 11));
}

TEST(WindowsFiles, TheCatalogueReaderLeavesTheFileToOthers) {
    ScratchDir dir;
    const std::string path = dir.file("files.ini");
    writeFile(path, "[x]\r\n");
    // InputFile must stay open while another handle opens the same file for writing with full
    // sharing, and it still reads afterwards.
    InputFile input(path);
    ASSERT_TRUE(input.isOpen());
    const HANDLE writer =
        openWide(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        ::CloseHandle(writer);
    char bytes[3] = {};
    // readAt takes an offset and returns the count read: three bytes from offset 0 give "[x]".
    EXPECT_EQ(input.readAt(0, bytes, 3), 3u);
    EXPECT_EQ(std::string(bytes, 3), "[x]");
    // Opening a directory path must leave the InputFile closed rather than open on the folder.
    EXPECT_FALSE(InputFile(dir.path()).isOpen()) << "a folder is no file to read";
}

TEST(WindowsMessages, AreTheSystemsTextsWithoutTheTrailingFullStopAndLineBreak) {
    for (const int error :
         {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
        SCOPED_TRACE(error);
        const std::string text = osMessage(error);
        ASSERT_FALSE(text.empty());
        // osMessage strips the system text's trailing full stop, blanks and CR/LF, and no line
        // break may remain inside it either.
        for (const char end : {'.', ' ', '\r', '\n'})
            EXPECT_NE(text.back(), end);
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    EXPECT_EQ(diskFullError(), ERROR_DISK_FULL);
    // On Windows the lock-failure text is just the system text for a sharing violation, with
    // nothing added.
    EXPECT_EQ(lockFailureMessage(ERROR_SHARING_VIOLATION), osMessage(ERROR_SHARING_VIOLATION));
}

TEST(WindowsText, ConversionsKeepTheCodePagesBytesAndNeverPickALookAlike) {
    // Plain text and what the ANSI code page holds come back as they were.
    const std::string ansi = windows::ansiFromWide(L"caf\u00e9");
    // The round trip is checked only when the active code page holds the character, since
    // otherwise the ANSI bytes cannot hold it.
    if (windows::fitsAnsi(L"caf\u00e9")) {
        EXPECT_EQ(windows::wideFromAnsi(ansi), L"caf\u00e9");
    }
    EXPECT_EQ(windows::wideFromAnsi("readme.txt"), L"readme.txt");
    // A UTF-8 name lands as written; for messages it is in the code page, "?" where it lacks one.
    EXPECT_EQ(windows::wideFromUtf8("\xc5\x82\xc3\xb3\xd0\xb4\xe2\x82\xac"),
              L"\u0142\u00f3\u0434\u20ac");
    EXPECT_EQ(windows::utf8FromWide(L"\u0142\u00f3\u0434"), "\xc5\x82\xc3\xb3\xd0\xb4");
    // This string has characters outside the code page, so ansiFromWide must substitute them.
    EXPECT_FALSE(windows::fitsAnsi(L"\u4e2d\u0434\u0142"));
    const std::string shown = windows::ansiFromWide(L"x\u4e2d\u0434\u0142y");
    EXPECT_EQ(shown.front(), 'x');
    EXPECT_EQ(shown.back(), 'y');
    // The ASCII ends survive. No plain 'l' may appear, so the converter must not pick a look-alike
    // letter for an unmappable one.
    EXPECT_EQ(shown.find('l'), std::string::npos) << "no best fit for a letter";
    // An invalid UTF-8 byte becomes U+FFFD rather than being dropped or stopping the conversion.
    EXPECT_EQ(windows::wideFromUtf8("a\xff"
                                    "b"),
              L"a\ufffdb");
}

TEST(WindowsOwnFiles, AreTheShippedFilesAndNamesCompareIgnoringCase) {
    ScratchDir dir;
    // The trailing backslash lets each leaf name be appended directly.
    const std::string program = dir.file("program\\");
    const std::string other = dir.file("other\\");
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(other);
    writeFile(program + "korvane-cli.exe", "the program");
    // The hard link makes "other\hard-link" the same file on disk as the program, under another
    // name in another folder.
    ASSERT_TRUE(::CreateHardLinkW(windows::wideFromAnsi(other + "hard-link").c_str(),
                                  windows::wideFromAnsi(program + "korvane-cli.exe").c_str(),
                                  nullptr));
    // ownFiles lists expected names even before they exist, so README.md is in the list although
    // only korvane-cli.exe was written. It also lists the running test binary.
    const auto files = ownFiles(program);
    for (const char* name : {"korvane.exe", "korvane-cli.exe", "README.md"})
        EXPECT_NE(std::find(files.begin(), files.end(), program + name), files.end()) << name;
    EXPECT_NE(std::find(files.begin(), files.end(), executablePath()), files.end());

    const ProtectedFiles own(files);
    struct Row {
        const char* name;
        std::string folder;
        std::string leaf;
        bool covered;
    };
    const Row rows[] = {
        {"the file itself", program, "korvane-cli.exe", true},
        {"another case", program, "KORVANE-CLI.EXE", true},
        {"a listed file not there yet", program, "Readme.MD", true},
        {"another file beside them", program, "game.zip", false},
        {"the same name elsewhere", other, "korvane-cli.exe", false},
        {"a hard link elsewhere", other, "hard-link", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // covers by path matches names in the program folder ignoring case, and it also matches
        // the hard link by file identity. The same name in another folder stays uncovered.
        EXPECT_EQ(own.covers(row.folder + row.leaf), row.covered);
        const HANDLE folder =
            ::CreateFileW(windows::wideFromAnsi(row.folder).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(folder, INVALID_HANDLE_VALUE);
        // _open_osfhandle hands the folder handle to a C runtime descriptor, and closing that
        // descriptor later also closes the handle.
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(folder), _O_RDONLY);
        ASSERT_GE(fd, 0);
        // The descriptor-plus-leaf form must give the same answer as the full-path form for every
        // row.
        EXPECT_EQ(own.covers(fd, row.leaf, false), row.covered);
        ::_close(fd);
    }
}

} // namespace
} // namespace korvane
