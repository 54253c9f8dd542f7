// The POSIX calls the archive makes, as done on the Windows API: what can be checked without a
// folder tree.
#include <gtest/gtest.h>

#include "support/os_message.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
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

// What a failure reads as when no system call reported it (a check of the layer's own, a call
// of the C runtime): the system's words for the same failure, never the C library's.
TEST(PosixCallsWindows, FailuresNoSystemCallReportedReadInTheSystemsWords) {
    const std::pair<int, DWORD> cases[] = {
        {ENOTDIR, ERROR_DIRECTORY},     {ENOENT, ERROR_FILE_NOT_FOUND},
        {EEXIST, ERROR_ALREADY_EXISTS}, {ENOSPC, ERROR_DISK_FULL},
        {EBADF, ERROR_INVALID_HANDLE},  {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {EACCES, ERROR_ACCESS_DENIED},  {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& [number, error] : cases) {
        SCOPED_TRACE(std::strerror(number));
        korvane::noteSystemError(number, 0);
        EXPECT_EQ(korvane::errnoMessage(number), korvane::osMessage(static_cast<int>(error)));
        EXPECT_FALSE(korvane::errnoMessage(number).empty());
    }
    // A system error noted for the failure is the one worded.
    korvane::noteSystemError(ENOENT, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(korvane::errnoMessage(ENOENT), korvane::osMessage(ERROR_PATH_NOT_FOUND));
}

class BelowAFolder : public ::testing::Test {
protected:
    BelowAFolder() {
        std::filesystem::create_directories(m_root);
        m_fd = ::open(m_root.string().c_str(), O_RDONLY | O_DIRECTORY);
    }
    ~BelowAFolder() override {
        if (m_fd >= 0)
            ::_close(m_fd);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    std::set<std::string> names(const char* folder) {
        std::set<std::string> found;
        DIR* listing = ::fdopendir(::openat(m_fd, folder, O_RDONLY | O_DIRECTORY));
        EXPECT_NE(listing, nullptr);
        while (const dirent* item = listing ? ::readdir(listing) : nullptr)
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                found.insert(item->d_name);
        if (listing)
            ::closedir(listing);
        return found;
    }
    const std::filesystem::path m_root =
        std::filesystem::temp_directory_path() /
        ("korvane-below-" + std::to_string(::GetCurrentProcessId()));
    int m_fd = -1;
};

// Folders and files named below an open folder are made, found, renamed, listed and removed
// through its handle, a segment at a time; names Windows cannot hold never reach the system.
TEST_F(BelowAFolder, NamesAreMadeFoundRenamedListedAndRemovedThroughTheFolder) {
    ASSERT_GE(m_fd, 0);
    ASSERT_EQ(::mkdirat(m_fd, "a", 0777), 0);
    ASSERT_EQ(::mkdirat(m_fd, "a/b", 0777), 0);
    EXPECT_EQ(::mkdirat(m_fd, "a/b", 0777), -1);
    EXPECT_EQ(errno, EEXIST);
    const char* turtle = "a/b/\xc5\xbc\xc3\xb3\xc5\x82w.txt"; // UTF-8, outside the ANSI code page
    const int fd = ::openat(m_fd, turtle, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    ASSERT_GE(fd, 0) << korvane::errnoMessage(errno);
    EXPECT_EQ(::write(fd, "bytes", std::size_t{5}), 5);
    ::_close(fd);
    struct stat st {};
    ASSERT_EQ(::fstatat(m_fd, turtle, &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(::fstatat(m_fd, "a", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(names("a/b"), std::set<std::string>{"\xc5\xbc\xc3\xb3\xc5\x82w.txt"});

    ASSERT_EQ(::renameat(m_fd, turtle, m_fd, "a/moved.txt"), 0) << korvane::errnoMessage(errno);
    EXPECT_EQ(names("a"), (std::set<std::string>{"b", "moved.txt"}));
    // Read-only, and removed all the same, as unlink(2) removes it.
    ASSERT_TRUE(::SetFileAttributesW((m_root / "a" / "moved.txt").wstring().c_str(),
                                     FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(::unlinkat(m_fd, "a/moved.txt", 0), 0) << korvane::errnoMessage(errno);
    EXPECT_EQ(names("a"), std::set<std::string>{"b"});

    for (const char* refused : {"a/CON", "a/x:y", "../x", "a//x", "a/trailing."}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(::openat(m_fd, refused, O_RDWR | O_CREAT | O_EXCL, 0600), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(::mkdirat(m_fd, refused, 0777), -1);
    }
    EXPECT_EQ(names("a"), std::set<std::string>{"b"});
}

// A folder that is open cannot be renamed or removed by anyone; its path is the one it was
// opened by, and a file without a name in it leaves nothing there.
TEST_F(BelowAFolder, AnOpenFolderStaysWhereItIs) {
    ASSERT_EQ(::mkdirat(m_fd, "held", 0777), 0);
    const int held = ::openat(m_fd, "held", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    const std::wstring path = (m_root / "held").wstring();
    EXPECT_FALSE(::MoveFileExW(path.c_str(), (m_root / "moved").wstring().c_str(), 0));
    EXPECT_FALSE(::RemoveDirectoryW(path.c_str()));

    const int aside = ::openat(held, ".", O_TMPFILE | O_RDWR, 0600);
    ASSERT_GE(aside, 0) << korvane::errnoMessage(errno);
    EXPECT_EQ(::write(aside, "aside", std::size_t{5}), 5);
    ::_close(aside);
    EXPECT_EQ(names("held"), std::set<std::string>{});

    char link[64];
    char target[1024] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", m_fd);
    const ssize_t length = ::readlink(link, target, sizeof target);
    EXPECT_EQ(std::string(target, std::max<ssize_t>(length, 0)), m_root.string());
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", held);
    EXPECT_EQ(::readlink(link, target, sizeof target), -1) << "opened below a handle";
    ::_close(held);
}

} // namespace
