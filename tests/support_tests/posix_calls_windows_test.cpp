// The POSIX calls the archive makes, as done on the Windows API: what can be checked without a
// folder tree.
#include <gtest/gtest.h>

#include "support/os_message.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <windows.h>

// Last: it makes the calls macros, as the archive's sources see them.
#include "support/posix_calls_windows.h"

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// As glibc's fnmatch with no flags answers: "*" and "?" take "/" as well.
TEST(PosixCallsWindows, FnmatchTakesWhatTheCLibraryTakes) {
    const MatchCase cases[] = {
        {"*.*", "gpfce/gpfce.gpe", true},
        {"*.*", "README", false},
        {"*.gpe", "a/b.gpe", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a]x", "bx", true},
        {"[!a]x", "ax", false},
        {"[^a]x", "ax", false},
        {"[x", "[x", true},
        {"[]]", "]", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"*", "", true},
        {"", "", true},
        {"a*", "", false},
        {"*a*b", "xxaxxb", true},
        {"*a*b", "xxbxxa", false},
        {"**b", "ab", true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(::fnmatch(c.pattern, c.name, 0) == 0, c.matches)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
}

// The room check and the two-part decode read a disk's size and free room from it; a size of
// 0 would read as a file system that tells none, and the room would never be counted.
TEST(PosixCallsWindows, FstatvfsTellsTheSizeAndRoomOfTheDisk) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::wstring wide = folder.wstring();
    wchar_t volume[MAX_PATH] = {};
    ASSERT_TRUE(::GetVolumePathNameW(wide.c_str(), volume, MAX_PATH));
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(
        ::GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters));
    ULARGE_INTEGER available{}, total{};
    ASSERT_TRUE(::GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr));

    const std::string file =
        (folder / ("korvane-statvfs-" + std::to_string(::GetCurrentProcessId()))).string();
    const int folderFd = ::open(folder.string().c_str(), O_RDONLY | O_DIRECTORY);
    const int fileFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(folderFd, 0);
    ASSERT_GE(fileFd, 0);
    for (const int fd : {folderFd, fileFd}) {
        SCOPED_TRACE(fd == folderFd ? "a folder" : "a file");
        struct statvfs fs {};
        ASSERT_EQ(::fstatvfs(fd, &fs), 0);
        EXPECT_EQ(fs.f_frsize, std::uint64_t{sectorsPerCluster} * bytesPerSector);
        EXPECT_EQ(fs.f_blocks * fs.f_frsize, total.QuadPart);
        EXPECT_LE(fs.f_bavail, fs.f_blocks);
        // Others write to the disk meanwhile.
        const double free = static_cast<double>(fs.f_bavail * fs.f_frsize);
        EXPECT_NEAR(free, static_cast<double>(available.QuadPart), 256.0 * 1024 * 1024);
    }
    ::_close(fileFd);
    ::_close(folderFd);
    ::DeleteFileA(file.c_str());
}

// A failed write reads as the system words its error, as every other file call does, not as
// the C runtime's text for its errno.
TEST(PosixCallsWindows, FailedWriteGivesTheSystemsReason) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("korvane-write-" + std::to_string(::GetCurrentProcessId())))
                                 .string();
    const int created = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(created, 0);
    const std::size_t length = 5;
    EXPECT_EQ(::write(created, "bytes", length), 5);
    ::_close(created);
    const int readOnly = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(::write(readOnly, "more", std::size_t{4}), -1);
    EXPECT_EQ(korvane::errnoMessage(errno), korvane::osMessage(ERROR_ACCESS_DENIED));
    ::_close(readOnly);
    ::DeleteFileA(file.c_str());
}

// A rename replaces a read-only file as rename(2) does, and the new file keeps its own
// attributes.
TEST(PosixCallsWindows, RenameReplacesAReadOnlyFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("korvane-rename-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const std::string old = (folder / "old").string();
    const std::string fresh = (folder / "new").string();
    for (const auto& [file, text] : {std::pair{old, "old"}, std::pair{fresh, "new"}}) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text, std::size_t{3}), 3);
        ::_close(fd);
    }
    ASSERT_TRUE(::SetFileAttributesA(old.c_str(), FILE_ATTRIBUTE_READONLY));

    const int at = ::open(folder.string().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    EXPECT_EQ(::renameat(at, "new", at, "old"), 0) << korvane::errnoMessage(errno);
    ::_close(at);
    EXPECT_EQ(::GetFileAttributesA(fresh.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesA(old.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    char bytes[4] = {};
    const int fd = ::open(old.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::_read(fd, bytes, 3), 3);
    ::_close(fd);
    EXPECT_STREQ(bytes, "new");
    std::filesystem::remove_all(folder);
}

} // namespace
