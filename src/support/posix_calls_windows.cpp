// Windows builds only: the extraction's POSIX file calls on the Windows API
// (posix_calls_windows.h says what each keeps).
#include "support/posix_calls_windows.h"

#include "support/os_message.h"
#include "support/windows_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>
#include <winternl.h>

namespace {

using korvane::windows::wideFromAnsi;
using korvane::windows::wideFromUtf8;

int errnoFor(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    default:
        return EIO;
    }
}

// Fails the call with the system's error, errno being its POSIX counterpart.
int fail(DWORD error) {
    const int number = errnoFor(error);
    korvane::noteSystemError(number, static_cast<int>(error));
    errno = number;
    return -1;
}

int failWith(int number) {
    korvane::noteSystemError(number, 0);
    errno = number;
    return -1;
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The folder's path from its handle, ending with "\", in the "\\?\" form CreateFileW takes
// as it is.
std::wstring folderPath(int fd) {
    if (fd == AT_FDCWD)
        return {};
    const HANDLE folder = handleOf(fd);
    const DWORD needed = ::GetFinalPathNameByHandleW(folder, nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0)
        return {};
    std::wstring path(needed, L'\0');
    const DWORD length =
        ::GetFinalPathNameByHandleW(folder, path.data(), needed, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= needed)
        return {};
    path.resize(length);
    if (path.back() != L'\\')
        path += L'\\';
    return path;
}

bool isReservedDevice(std::string_view segment) {
    // The part before the first dot, blanks at its end ignored: "nul.txt" and "CON .x" are
    // the devices too.
    std::string_view base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    auto is = [&](std::string_view name) {
        if (base.size() != name.size())
            return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(base[i])) != name[i])
                return false;
        return true;
    };
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (is(name))
            return true;
    if (base.size() == 4) {
        const std::string_view stem = base.substr(0, 3);
        const char digit = base[3];
        const bool comOrLpt = [&] {
            std::string upper(stem);
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper == "COM" || upper == "LPT";
        }();
        if (comOrLpt && digit >= '1' && digit <= '9')
            return true;
    }
    // COM and LPT with a superscript digit (UTF-8 of U+00B9, U+00B2, U+00B3) as well.
    if (base.size() == 5 && (base.substr(3) == "\xc2\xb9" || base.substr(3) == "\xc2\xb2" ||
                             base.substr(3) == "\xc2\xb3")) {
        std::string upper(base.substr(0, 3));
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper == "COM" || upper == "LPT";
    }
    return false;
}

// A name Windows cannot hold as it is, or one that would name something else: a device, a
// stream, a drive, another folder, another name.
bool refusedSegment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..")
        return true;
    for (const unsigned char c : segment)
        if (c < 0x20 || c == 0x7f || std::strchr("<>:\"|?*\\", c) != nullptr)
            return true;
    if (segment.back() == '.' || segment.back() == ' ')
        return true;
    // Bytes that are no UTF-8 have no wide form: replaced, distinct names would become one.
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, segment.data(),
                              static_cast<int>(segment.size()), nullptr, 0) == 0)
        return true;
    return isReservedDevice(segment);
}

// The wide path of name below the folder fd; a name of several segments ("a/b") has each
// checked. Empty, with errno set, when refused.
std::wstring below(int fd, const char* name, bool& refused) {
    refused = false;
    std::string_view rest(name);
    std::wstring wide = folderPath(fd);
    if (rest == "." && !wide.empty()) {
        wide.pop_back(); // the folder itself
        return wide;
    }
    if (wide.empty()) {
        refused = true;
        failWith(EBADF);
        return {};
    }
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        const std::string_view segment = rest.substr(start, end - start);
        if (refusedSegment(segment)) {
            refused = true;
            fail(ERROR_INVALID_NAME);
            return {};
        }
        wide += wideFromUtf8(segment);
        if (end < rest.size())
            wide += L'\\';
        start = end + 1;
    }
    return wide;
}

int descriptorFor(HANDLE handle, int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        return failWith(EMFILE);
    }
    ::_setmode(fd, _O_BINARY);
    return fd;
}

// A folder opened as itself, never through a reparse point; ELOOP for one, ENOTDIR for a file.
int openFolder(const std::wstring& path) {
    const HANDLE folder = ::CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(folder, &information)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(folder);
        return fail(error);
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        ::CloseHandle(folder);
        return failWith(ELOOP);
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(folder);
        return failWith(ENOTDIR);
    }
    return descriptorFor(folder, _O_RDONLY);
}

// Wine shows a Unix symbolic link to a folder as a reparse point by its path alone: a handle
// opened on it, FILE_FLAG_OPEN_REPARSE_POINT or not, is the folder it leads to.
bool reparsePointByPath(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::uint64_t counter = 0;

int openFile(const std::wstring& path, int flags) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        // No name for it: removed by the system when closed, or when the process ends.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::wstring name = path + L".korvane-aside-" +
                                      std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(++counter) + L".tmp";
            const HANDLE file = ::CreateFileW(
                name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                nullptr);
            if (file != INVALID_HANDLE_VALUE)
                return descriptorFor(file, _O_RDWR);
            if (::GetLastError() != ERROR_FILE_EXISTS)
                return fail(::GetLastError());
        }
        return failWith(EEXIST);
    }
    if (flags & O_DIRECTORY)
        return openFolder(path);
    const int access = flags & _O_ACCMODE;
    DWORD desired = access == _O_RDONLY   ? GENERIC_READ
                    : access == _O_WRONLY ? GENERIC_WRITE
                                          : GENERIC_READ | GENERIC_WRITE;
    // Written: shared with no one. Read: others may read, not write.
    const DWORD share = access == _O_RDONLY ? FILE_SHARE_READ : 0;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW; // refuses anything there, a link too
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & O_NOFOLLOW)
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE file =
        ::CreateFileW(path.c_str(), desired, share, nullptr, disposition, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(file, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (flags & O_NOFOLLOW)) {
        ::CloseHandle(file);
        return failWith(ELOOP);
    }
    return descriptorFor(file, access == _O_RDONLY ? _O_RDONLY : _O_RDWR);
}

std::time_t fromFileTime(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::time_t>(ticks / 10000000ull) - 11644473600ll;
}

FILETIME toFileTime(std::time_t seconds) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(seconds) + 11644473600ull) * 10000000ull;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

} // namespace

int korvane_open(const char* path, int flags) {
    return openFile(wideFromAnsi(path), flags);
}

int openat(int folder, const char* name, int flags, mode_t) {
    bool refused = false;
    const std::wstring path =
        folder == AT_FDCWD ? wideFromAnsi(name) : below(folder, name, refused);
    if (refused)
        return -1;
    const int fd = openFile(path, flags);
    if (fd >= 0 && (flags & O_DIRECTORY) && reparsePointByPath(path)) {
        ::_close(fd);
        return failWith(ELOOP);
    }
    return fd;
}

int mkdir(const char* path, mode_t) {
    const std::wstring wide = wideFromAnsi(path);
    if (::CreateDirectoryW(wide.c_str(), nullptr))
        return 0;
    const DWORD error = ::GetLastError();
    // A drive's root ("C:") cannot be made, and says so in other words than "already there".
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failWith(EEXIST);
    return fail(error);
}

int mkdirat(int folder, const char* name, mode_t) {
    bool refused = false;
    const std::wstring path = below(folder, name, refused);
    if (refused)
        return -1;
    if (::CreateDirectoryW(path.c_str(), nullptr))
        return 0;
    return fail(::GetLastError());
}

namespace {

// False with the system's error left for GetLastError.
bool fill(HANDLE file, struct stat* st) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information))
        return false;
    *st = {};
    const DWORD attributes = information.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        st->st_mode = S_IFLNK | 0777;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        st->st_mode = S_IFDIR | 0777;
    else
        st->st_mode = S_IFREG | ((attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666);
    const std::uint64_t size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    st->st_size = static_cast<std::int64_t>(size);
    // The room it takes, whole clusters, which is what replacing it frees: on a card of 32 KiB
    // clusters a small file frees far more than its size.
    FILE_STANDARD_INFO standard{};
    const std::uint64_t taken =
        ::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)
            ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart)
            : size;
    st->st_blocks = static_cast<std::int64_t>((taken + 511) / 512);
    st->st_mtime = fromFileTime(information.ftLastWriteTime);
    st->st_nlink = information.nNumberOfLinks;
    return true;
}

int statPath(const std::wstring& path, struct stat* st) {
    const HANDLE file = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    const bool known = fill(file, st);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return known ? 0 : fail(error);
}

} // namespace

int fstatat(int folder, const char* name, struct stat* st, int) {
    bool refused = false;
    const std::wstring path = below(folder, name, refused);
    if (refused)
        return -1;
    if (statPath(path, st) != 0)
        return -1;
    if (S_ISDIR(st->st_mode) && reparsePointByPath(path))
        st->st_mode = S_IFLNK | 0777;
    return 0;
}

int korvane_stat(const char* path, struct korvane_stat* st) {
    // A drive's root needs its separator, no other path takes one at its end.
    std::wstring wide = wideFromAnsi(path);
    while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/') &&
           wide[wide.size() - 2] != L':')
        wide.pop_back();
    return statPath(wide, st);
}

int korvane_fstat(int fd, struct korvane_stat* st) {
    return fill(handleOf(fd), st) ? 0 : fail(::GetLastError());
}

int unlinkat(int folder, const char* name, int flags) {
    bool refused = false;
    const std::wstring path = below(folder, name, refused);
    if (refused)
        return -1;
    if (flags & AT_REMOVEDIR) {
        // As rmdir(2) on a link: a reparse point is no folder to remove.
        if (reparsePointByPath(path))
            return failWith(ENOTDIR);
        return ::RemoveDirectoryW(path.c_str()) ? 0 : fail(::GetLastError());
    }
    if (::DeleteFileW(path.c_str()))
        return 0;
    // Windows keeps a read-only file from being removed, where unlink(2) removes it whatever
    // its mode.
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (::DeleteFileW(path.c_str()))
            return 0;
        ::SetFileAttributesW(path.c_str(), attributes);
    }
    return fail(error);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    bool refused = false;
    const std::wstring source = below(fromFolder, from, refused);
    if (refused)
        return -1;
    const std::wstring target = below(toFolder, to, refused);
    if (refused)
        return -1;
    // The destination's own entry is replaced, a link there too, never what it names.
    const DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(source.c_str(), target.c_str(), how))
        return 0;
    DWORD error = ::GetLastError();
    // Windows refuses to replace a read-only file, where rename(2) replaces whatever the mode:
    // an entry unpacked read-only would otherwise fail every later update.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & notPlain) &&
        ::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (::MoveFileExW(source.c_str(), target.c_str(), how))
            return 0;
        error = ::GetLastError();
        ::SetFileAttributesW(target.c_str(), attributes);
    }
    return fail(error);
}

int futimens(int fd, const timespec times[2]) {
    const FILETIME written = toFileTime(times[1].tv_sec);
    if (::SetFileTime(handleOf(fd), nullptr, nullptr, &written))
        return 0;
    return fail(::GetLastError());
}

int utimensat(int folder, const char* name, const timespec times[2], int) {
    bool refused = false;
    const std::wstring path = below(folder, name, refused);
    if (refused)
        return -1;
    const HANDLE file = ::CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    const FILETIME written = toFileTime(times[1].tv_sec);
    const bool set = ::SetFileTime(file, nullptr, nullptr, &written);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return set ? 0 : fail(error);
}

int linkat(int, const char*, int, const char*, int) {
    return failWith(ENOSYS);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    constexpr std::string_view kDescriptors = "/proc/self/fd/";
    const std::string_view link(path);
    if (!link.starts_with(kDescriptors))
        return failWith(EINVAL);
    std::wstring folder = folderPath(std::atoi(path + kDescriptors.size()));
    if (folder.empty())
        return failWith(EBADF);
    folder.pop_back();
    if (folder.starts_with(L"\\\\?\\"))
        folder.erase(0, 4);
    const std::string text = korvane::windows::utf8FromWide(folder);
    const std::size_t length = std::min(text.size(), size);
    std::memcpy(buffer, text.data(), length);
    return static_cast<ssize_t>(length);
}

int fchmod(int fd, mode_t mode) {
    // Windows keeps no mode but a read-only bit.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handleOf(fd), FileBasicInfo, &basic, sizeof basic))
        return fail(::GetLastError());
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    if ((mode & 0222) == 0)
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    else
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(handleOf(fd), FileBasicInfo, &basic, sizeof basic))
        return 0;
    return fail(::GetLastError());
}

DIR* fdopendir(int fd) {
    const std::wstring path = folderPath(fd);
    ::_close(fd);
    if (path.empty()) {
        failWith(EBADF);
        return nullptr;
    }
    // The C runtime's folder listing takes the ANSI form; our own names are plain ASCII.
    const std::string ansi = korvane::windows::ansiPathFromWide(path.substr(0, path.size() - 1));
    return ::opendir(ansi.starts_with("\\\\?\\") ? ansi.c_str() + 4 : ansi.c_str());
}

int kill(pid_t pid, int) {
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // Access denied: it runs, as another user's.
        return ::GetLastError() == ERROR_ACCESS_DENIED ? 0 : failWith(ESRCH);
    }
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running ? 0 : failWith(ESRCH);
}

int flock(int fd, int operation) {
    // The share mode does the locking: reopened so that others may read but not write, which
    // fails while someone writes it.
    const std::wstring path = [&] {
        const HANDLE file = handleOf(fd);
        const DWORD needed = ::GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
        std::wstring full(needed, L'\0');
        const DWORD length =
            needed ? ::GetFinalPathNameByHandleW(file, full.data(), needed, FILE_NAME_NORMALIZED)
                   : 0;
        full.resize(length < needed ? length : 0);
        return full;
    }();
    if (path.empty())
        return failWith(EBADF);
    const DWORD share = (operation & LOCK_EX) ? 0 : FILE_SHARE_READ;
    const HANDLE reopened = ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reopened == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    const int other = descriptorFor(reopened, _O_RDONLY);
    if (other < 0)
        return -1;
    const int rc = ::_dup2(other, fd);
    ::_close(other);
    return rc == 0 ? 0 : failWith(EBADF);
}

ssize_t write(int fd, const void* data, size_t length) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
    if (!::WriteFile(handleOf(fd), data, chunk, &done, nullptr))
        return fail(::GetLastError());
    // Nothing taken and no error: there is no room for more.
    if (done == 0 && chunk > 0)
        return fail(ERROR_DISK_FULL);
    return static_cast<ssize_t>(done);
}

ssize_t pread(int fd, void* data, size_t length, off_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
    if (::ReadFile(handleOf(fd), data, chunk, &done, &at))
        return static_cast<ssize_t>(done);
    if (::GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    return fail(::GetLastError());
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
    if (::WriteFile(handleOf(fd), data, chunk, &done, &at))
        return static_cast<ssize_t>(done);
    return fail(::GetLastError());
}

int fstatvfs(int fd, struct statvfs* fs) {
    // The volume of the handle itself, as fstatvfs asks: no path to go wrong on a mount point,
    // and the room left to this caller, quotas counted.
    FILE_FS_FULL_SIZE_INFORMATION size{};
    IO_STATUS_BLOCK status{};
    const NTSTATUS result = ::NtQueryVolumeInformationFile(handleOf(fd), &status, &size,
                                                           sizeof size, FileFsFullSizeInformation);
    if (result < 0)
        return fail(::RtlNtStatusToDosError(result));
    const std::uint64_t cluster =
        std::uint64_t{size.SectorsPerAllocationUnit} * size.BytesPerSector;
    fs->f_frsize = cluster;
    fs->f_bsize = cluster;
    fs->f_blocks = static_cast<std::uint64_t>(size.TotalAllocationUnits.QuadPart);
    fs->f_bavail = static_cast<std::uint64_t>(size.CallerAvailableAllocationUnits.QuadPart);
    return 0;
}

namespace {

// A "[...]" set at at, against c: 1 when it matches, 0 when not, and at moves past it; -1 when
// the "[" has no "]", and is then a plain character.
int matchSet(const char*& at, unsigned char c) {
    const char* q = at + 1;
    const bool negated = *q == '!' || *q == '^';
    if (negated)
        ++q;
    bool matched = false;
    bool first = true;
    while (*q != '\0' && (first || *q != ']')) {
        first = false;
        unsigned char low = static_cast<unsigned char>(*q == '\\' && q[1] ? *++q : *q);
        ++q;
        unsigned char high = low;
        if (*q == '-' && q[1] != '\0' && q[1] != ']') {
            ++q;
            high = static_cast<unsigned char>(*q == '\\' && q[1] ? *++q : *q);
            ++q;
        }
        if (c >= low && c <= high)
            matched = true;
    }
    if (*q != ']')
        return -1;
    at = q + 1;
    return matched != negated ? 1 : 0;
}

// Whether the pattern's next element (not a "*") takes the character c; p moves past it.
bool matchOne(const char*& p, char c) {
    if (*p == '?') {
        ++p;
        return true;
    }
    if (*p == '[') {
        const char* at = p;
        const int r = matchSet(at, static_cast<unsigned char>(c));
        if (r < 0) {
            ++p;
            return c == '[';
        }
        p = at;
        return r == 1;
    }
    const char expected = *p == '\\' && p[1] != '\0' ? *++p : *p;
    if (*p == '\0')
        return false;
    ++p;
    return expected == c;
}

} // namespace

int fnmatch(const char* pattern, const char* string, int) {
    const char* p = pattern;
    const char* s = string;
    const char* starP = nullptr; // after the last "*", and where the text stood then
    const char* starS = nullptr;
    while (*s != '\0') {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            starP = p;
            starS = s;
            continue;
        }
        if (matchOne(p, *s)) {
            ++s;
        } else if (starP != nullptr) {
            p = starP;
            s = ++starS;
        } else {
            return FNM_NOMATCH;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0' ? 0 : FNM_NOMATCH;
}

ssize_t copy_file_range(int, loff_t*, int, loff_t*, size_t, unsigned) {
    return failWith(ENOSYS);
}
