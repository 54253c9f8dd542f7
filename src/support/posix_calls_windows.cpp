// Windows builds only: the extraction's POSIX file calls on the Windows API
// (posix_calls_windows.h says what each keeps). Below a folder that is open, everything goes
// through the folder's handle (nt_files_windows.h); only the extraction folder itself and the
// archive are opened by their paths.
#include "support/posix_calls_windows.h"

#include "support/nt_files_windows.h"
#include "support/os_message.h"
#include "support/windows_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <windows.h>
#include <winternl.h>

namespace {

using korvane::windows::wideFromAnsi;
using korvane::windows::wideFromUtf8;
namespace nt = korvane::windows::nt;

int errnoFor(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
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
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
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

int failStatus(NTSTATUS status) {
    return fail(::RtlNtStatusToDosError(status));
}

// A failure of our own finding: errnoMessage words it as the system words that errno value.
int failWith(int number) {
    korvane::noteSystemError(number, 0);
    errno = number;
    return -1;
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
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

int descriptorFor(HANDLE handle, int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        return failWith(EMFILE);
    }
    ::_setmode(fd, _O_BINARY);
    return fd;
}

// Closes a handle on every way out.
struct Owned {
    HANDLE handle = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (handle != nullptr)
            ::CloseHandle(handle);
    }
    HANDLE release() { return std::exchange(handle, nullptr); }
};

constexpr ACCESS_MASK kFolderReading = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
// Shared without FILE_SHARE_DELETE: an open folder cannot be renamed or replaced.
constexpr ULONG kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder name in parent, opened as itself, never through a reparse point: ELOOP for one,
// ENOTDIR for a file.
int openFolderBelow(HANDLE parent, const std::wstring& name, ACCESS_MASK access, Owned& folder) {
    const NTSTATUS status = nt::openBelow(
        parent, name, {access, kFolderSharing, FILE_OPEN, FILE_DIRECTORY_FILE}, folder.handle);
    if (status < 0)
        return failStatus(status);
    const ULONG attributes = nt::attributesOf(folder.handle);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (nt::underWine() && !nt::listedAsOpened(parent, name, folder.handle)))
        return failWith(ELOOP);
    return 0;
}

// The folder that holds the last segment of a name below the folder fd ("a/b/leaf": fd's
// a/b), each folder on the way opened below the one before it; a name of "." is the folder
// itself, its leaf empty. Every segment is checked first.
class Walk {
public:
    // -1 with errno set when a segment is refused or a folder on the way cannot be opened.
    int start(int fd, const char* name) {
        if (fd == AT_FDCWD)
            return failWith(EBADF); // no path is looked up here
        m_folder = handleOf(fd);
        if (m_folder == INVALID_HANDLE_VALUE)
            return failWith(EBADF);
        const std::string_view rest(name);
        if (rest == ".")
            return 0;
        for (std::size_t start = 0;;) {
            const std::size_t end = std::min(rest.find('/', start), rest.size());
            if (refusedSegment(rest.substr(start, end - start)))
                return fail(ERROR_INVALID_NAME);
            if (end == rest.size())
                break;
            start = end + 1;
        }
        for (std::size_t start = 0;;) {
            const std::size_t end = std::min(rest.find('/', start), rest.size());
            std::wstring segment = wideFromUtf8(rest.substr(start, end - start));
            if (end == rest.size()) {
                m_leaf = std::move(segment);
                return 0;
            }
            Owned next;
            if (openFolderBelow(m_folder, segment, kFolderReading, next) != 0)
                return -1;
            if (m_owned.handle != nullptr)
                ::CloseHandle(m_owned.handle);
            m_owned.handle = next.release();
            m_folder = m_owned.handle;
            start = end + 1;
        }
    }
    HANDLE folder() const { return m_folder; }
    // Empty for the folder itself.
    const std::wstring& leaf() const { return m_leaf; }

private:
    HANDLE m_folder = nullptr;
    Owned m_owned; // m_folder, when the walk opened it
    std::wstring m_leaf;
};

// The paths the folders opened by path were opened by, for readlink: a handle is never turned
// back into a path. Known by their descriptor, and the file it must still be.
struct OpenedFolder {
    HANDLE handle = nullptr;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::string path;
};
std::mutex g_openedLock;
std::map<int, OpenedFolder> g_openedFolders;

bool identityOf(HANDLE handle, std::uint64_t& volume, std::uint64_t& index) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information))
        return false;
    volume = information.dwVolumeSerialNumber;
    index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return true;
}

void noteFolderPath(int fd, const std::wstring& path) {
    OpenedFolder folder;
    folder.handle = handleOf(fd);
    std::wstring full(32768, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), 32768, full.data(), nullptr);
    if (length == 0 || length >= 32768 || !identityOf(folder.handle, folder.volume, folder.index))
        return;
    full.resize(length);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    if (full.starts_with(L"\\\\?\\UNC\\"))
        full.replace(0, 8, L"\\\\");
    else if (full.starts_with(L"\\\\?\\"))
        full.erase(0, 4);
    folder.path = korvane::windows::utf8FromWide(full);
    std::lock_guard lock(g_openedLock);
    g_openedFolders[fd] = std::move(folder);
}

// A folder opened by its path as itself, never through a reparse point; ELOOP for one, ENOTDIR
// for a file.
int openFolderByPath(const std::wstring& path) {
    const HANDLE folder = ::CreateFileW(
        path.c_str(), kFolderReading | FILE_WRITE_ATTRIBUTES, kFolderSharing, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    const ULONG attributes = nt::attributesOf(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return fail(error);
        return failWith((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP : ENOTDIR);
    }
    const int fd = descriptorFor(folder, _O_RDONLY);
    if (fd >= 0)
        noteFolderPath(fd, path);
    return fd;
}

// How open(2)'s flags create and share a file.
struct FileFlags {
    ACCESS_MASK access;
    ULONG share;
    ULONG disposition;
    int crtFlags;
};

FileFlags fileFlags(int flags) {
    const int access = flags & _O_ACCMODE;
    FileFlags how{};
    how.access = access == _O_RDONLY   ? GENERIC_READ
                 : access == _O_WRONLY ? GENERIC_WRITE
                                       : GENERIC_READ | GENERIC_WRITE;
    // Written: shared with no one. Read: others may read, not write.
    how.share = access == _O_RDONLY ? FILE_SHARE_READ : 0;
    how.disposition = FILE_OPEN;
    if ((flags & O_CREAT) && (flags & O_EXCL))
        how.disposition = FILE_CREATE; // refuses anything there, a link too
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        how.disposition = FILE_OVERWRITE_IF;
    else if (flags & O_CREAT)
        how.disposition = FILE_OPEN_IF;
    else if (flags & O_TRUNC)
        how.disposition = FILE_OVERWRITE;
    how.crtFlags = access == _O_RDONLY ? _O_RDONLY : _O_RDWR;
    return how;
}

int openFileByPath(const std::wstring& path, int flags) {
    const FileFlags how = fileFlags(flags);
    static constexpr DWORD kDisposition[] = {OPEN_EXISTING, OPEN_EXISTING,     CREATE_NEW,
                                             OPEN_ALWAYS,   TRUNCATE_EXISTING, CREATE_ALWAYS};
    DWORD flagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & O_NOFOLLOW)
        flagsAndAttributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE file = ::CreateFileW(path.c_str(), how.access, how.share, nullptr,
                                      kDisposition[how.disposition], flagsAndAttributes, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    const ULONG attributes = nt::attributesOf(file);
    if ((flags & O_NOFOLLOW) && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(file);
        return failWith(ELOOP);
    }
    return descriptorFor(file, how.crtFlags);
}

std::atomic<std::uint64_t> g_asideCounter{0}; // workers make them at once

// A file without a name, as O_TMPFILE makes one: removed by the system when closed, or when
// the process ends.
int openAside(HANDLE folder) {
    const nt::Access how{GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = L".korvane-aside-" + std::to_wstring(::GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(++g_asideCounter) + L".tmp";
        HANDLE file = nullptr;
        const NTSTATUS status = nt::openBelow(folder, name, how, file);
        if (status >= 0)
            return descriptorFor(file, _O_RDWR);
        if (::RtlNtStatusToDosError(status) != ERROR_ALREADY_EXISTS &&
            ::RtlNtStatusToDosError(status) != ERROR_FILE_EXISTS)
            return failStatus(status);
    }
    return failWith(EEXIST);
}

int openFileBelow(HANDLE folder, const std::wstring& name, int flags) {
    const FileFlags how = fileFlags(flags);
    HANDLE file = nullptr;
    const NTSTATUS status = nt::openBelow(
        folder, name, {how.access, how.share, how.disposition, FILE_NON_DIRECTORY_FILE}, file);
    if (status < 0)
        return failStatus(status);
    // A link is opened as itself, never written through; without O_NOFOLLOW, as open(2) would
    // follow it, it is refused all the same.
    const ULONG attributes = nt::attributesOf(file);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(file);
        return failWith(ELOOP);
    }
    return descriptorFor(file, how.crtFlags);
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

// Both times: a FUSE FAT (fusefat, under wine) keeps a time only when both come.
int setTimes(HANDLE file, const timespec times[2]) {
    const FILETIME accessed = toFileTime(times[0].tv_sec);
    const FILETIME written = toFileTime(times[1].tv_sec);
    if (::SetFileTime(file, nullptr, &accessed, &written))
        return 0;
    return fail(::GetLastError());
}

} // namespace

int korvane_open(const char* path, int flags) {
    const std::wstring wide = wideFromAnsi(path);
    if (flags & O_DIRECTORY)
        return openFolderByPath(wide);
    return openFileByPath(wide, flags);
}

int openat(int folder, const char* name, int flags, mode_t) {
    if (folder == AT_FDCWD)
        return korvane_open(name, flags);
    Walk walk;
    if (walk.start(folder, name) != 0)
        return -1;
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return walk.leaf().empty() ? openAside(walk.folder()) : failWith(EINVAL);
    if (flags & O_DIRECTORY) {
        Owned opened;
        constexpr ACCESS_MASK kAccess = kFolderReading | FILE_WRITE_ATTRIBUTES;
        if (walk.leaf().empty()) {
            // The folder itself, on a handle of its own (a listing of it starts afresh).
            const NTSTATUS status = nt::openBelow(
                walk.folder(), {}, {kAccess, kFolderSharing, FILE_OPEN, FILE_DIRECTORY_FILE},
                opened.handle);
            if (status < 0)
                return failStatus(status);
        } else if (openFolderBelow(walk.folder(), walk.leaf(), kAccess, opened) != 0) {
            return -1;
        }
        return descriptorFor(opened.release(), _O_RDONLY);
    }
    if (walk.leaf().empty())
        return failWith(EISDIR);
    return openFileBelow(walk.folder(), walk.leaf(), flags);
}

namespace {

// A path that names no folder to be made: a root ("\", "C:", "C:\"), or a part of a prefix
// ("\\?\", "\\?\C:", "\\?\UNC\server\share", "\\server\share"). mkdir -p passes over them.
bool namesNoFolder(std::wstring_view path) {
    while (!path.empty() && path.back() == L'\\')
        path.remove_suffix(1);
    bool device = false;
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        path.remove_prefix(4);
        device = true;
    } else if (path == L"\\\\?" || path == L"\\\\." || path.empty()) {
        return true;
    }
    if (path.size() == 2 && path[1] == L':')
        return true;
    std::wstring_view server;
    if (device && (path == L"UNC" || path.starts_with(L"UNC\\")))
        server = path.substr(std::min<std::size_t>(path.size(), 4));
    else if (!device && path.starts_with(L"\\\\"))
        server = path.substr(2);
    else
        return device && path.empty();
    // The server and its share: at most one separator between them.
    return std::count(server.begin(), server.end(), L'\\') <= 1;
}

} // namespace

int mkdir(const char* path, mode_t) {
    const std::wstring wide = wideFromAnsi(path);
    if (namesNoFolder(wide))
        return failWith(EEXIST);
    if (::CreateDirectoryW(wide.c_str(), nullptr))
        return 0;
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failWith(EEXIST);
    return fail(error);
}

int mkdirat(int folder, const char* name, mode_t) {
    Walk walk;
    if (walk.start(folder, name) != 0)
        return -1;
    if (walk.leaf().empty())
        return failWith(EEXIST);
    Owned made;
    const NTSTATUS status = nt::openBelow(
        walk.folder(), walk.leaf(),
        {FILE_LIST_DIRECTORY, kAnySharing, FILE_CREATE, FILE_DIRECTORY_FILE}, made.handle);
    return status < 0 ? failStatus(status) : 0;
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

// The leaf of the walk, opened for access as itself (a link too), shared with everyone.
int openLeaf(const Walk& walk, ACCESS_MASK access, ULONG options, Owned& leaf) {
    const NTSTATUS status = nt::openBelow(walk.folder(), walk.leaf(),
                                          {access, kAnySharing, FILE_OPEN, options}, leaf.handle);
    return status < 0 ? failStatus(status) : 0;
}

} // namespace

int fstatat(int folder, const char* name, struct stat* st, int) {
    Walk walk;
    if (walk.start(folder, name) != 0)
        return -1;
    if (walk.leaf().empty())
        return fill(walk.folder(), st) ? 0 : fail(::GetLastError());
    Owned leaf;
    if (openLeaf(walk, FILE_READ_ATTRIBUTES, 0, leaf) != 0)
        return -1;
    if (!fill(leaf.handle, st))
        return fail(::GetLastError());
    if (S_ISDIR(st->st_mode) && nt::underWine() &&
        !nt::listedAsOpened(walk.folder(), walk.leaf(), leaf.handle))
        st->st_mode = S_IFLNK | 0777;
    return 0;
}

int korvane_stat(const char* path, struct korvane_stat* st) {
    // A drive's root needs its separator, no other path takes one at its end.
    std::wstring wide = wideFromAnsi(path);
    while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/') &&
           wide[wide.size() - 2] != L':')
        wide.pop_back();
    const HANDLE file =
        ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kAnySharing, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    const bool known = fill(file, st);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return known ? 0 : fail(error);
}

int korvane_fstat(int fd, struct korvane_stat* st) {
    return fill(handleOf(fd), st) ? 0 : fail(::GetLastError());
}

int unlinkat(int folder, const char* name, int flags) {
    Walk walk;
    if (walk.start(folder, name) != 0)
        return -1;
    if (walk.leaf().empty())
        return failWith((flags & AT_REMOVEDIR) ? EINVAL : EISDIR);
    Owned leaf;
    if (flags & AT_REMOVEDIR) {
        if (openLeaf(walk, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, leaf) != 0)
            return -1;
        // As rmdir(2) on a link: a reparse point is no folder to remove.
        const ULONG attributes = nt::attributesOf(leaf.handle);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return fail(::GetLastError());
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (nt::underWine() && !nt::listedAsOpened(walk.folder(), walk.leaf(), leaf.handle)))
            return failWith(ENOTDIR);
        const NTSTATUS status = nt::markDeleted(leaf.handle);
        return status < 0 ? failStatus(status) : 0;
    }
    // Write attributes too: a read-only file loses its bit to be removed.
    if (openLeaf(walk, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                 FILE_NON_DIRECTORY_FILE, leaf) != 0)
        return -1;
    const NTSTATUS status = nt::markDeleted(leaf.handle);
    return status < 0 ? failStatus(status) : 0;
}

namespace {

// Windows refuses to rename over a read-only file, where rename(2) replaces whatever the mode:
// an entry unpacked read-only would otherwise fail every later update. The bit comes off the
// file there (not a folder, not a link) for the rename, and back when it still fails.
NTSTATUS renameOverReadOnly(HANDLE source, HANDLE folder, const std::wstring& name) {
    constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
    NTSTATUS status = nt::renameInto(source, folder, name);
    if (status != kAccessDenied)
        return status;
    Owned target;
    if (nt::openBelow(folder, name,
                      {FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kAnySharing, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE},
                      target.handle) < 0)
        return status;
    const ULONG attributes = nt::attributesOf(target.handle);
    const ULONG notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        (attributes & notPlain) || nt::setReadOnly(target.handle, false) < 0)
        return status;
    status = nt::renameInto(source, folder, name);
    if (status < 0)
        nt::setReadOnly(target.handle, true);
    return status;
}

} // namespace

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    Walk source;
    Walk target;
    if (source.start(fromFolder, from) != 0 || target.start(toFolder, to) != 0)
        return -1;
    if (source.leaf().empty() || target.leaf().empty())
        return failWith(EBUSY);
    Owned file;
    if (openLeaf(source, DELETE | FILE_READ_ATTRIBUTES, 0, file) != 0)
        return -1;
    // The destination's own entry is replaced, a link there too, never what it names.
    const NTSTATUS status = renameOverReadOnly(file.handle, target.folder(), target.leaf());
    return status < 0 ? failStatus(status) : 0;
}

int futimens(int fd, const timespec times[2]) {
    return setTimes(handleOf(fd), times);
}

int utimensat(int folder, const char* name, const timespec times[2], int) {
    Walk walk;
    if (walk.start(folder, name) != 0)
        return -1;
    if (walk.leaf().empty())
        return setTimes(walk.folder(), times);
    Owned leaf;
    if (openLeaf(walk, FILE_WRITE_ATTRIBUTES, 0, leaf) != 0)
        return -1;
    return setTimes(leaf.handle, times);
}

int linkat(int, const char*, int, const char*, int) {
    return failWith(ENOSYS);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    constexpr std::string_view kDescriptors = "/proc/self/fd/";
    const std::string_view link(path);
    if (!link.starts_with(kDescriptors))
        return failWith(EINVAL);
    const int fd = std::atoi(path + kDescriptors.size());
    std::string text;
    {
        std::lock_guard lock(g_openedLock);
        const auto it = g_openedFolders.find(fd);
        if (it == g_openedFolders.end())
            return failWith(ENOENT);
        text = it->second.path;
        // The descriptor is still the folder it was opened on, not a later one of its number.
        std::uint64_t volume = 0;
        std::uint64_t index = 0;
        if (handleOf(fd) != it->second.handle || !identityOf(it->second.handle, volume, index) ||
            volume != it->second.volume || index != it->second.index) {
            g_openedFolders.erase(it);
            return failWith(ENOENT);
        }
    }
    const std::size_t length = std::min(text.size(), size);
    std::memcpy(buffer, text.data(), length);
    return static_cast<ssize_t>(length);
}

int fchmod(int fd, mode_t mode) {
    // Windows keeps no mode but a read-only bit, and folders keep none.
    const HANDLE file = handleOf(fd);
    const ULONG attributes = nt::attributesOf(file);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(::GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    const NTSTATUS status = nt::setReadOnly(file, (mode & 0222) == 0);
    return status < 0 ? failStatus(status) : 0;
}

struct korvane_DIR {
    explicit korvane_DIR(int descriptor) : fd(descriptor), listing(handleOf(descriptor)) {}
    int fd;
    nt::Listing listing;
    korvane_dirent entry{};
};

korvane_DIR* fdopendir(int fd) {
    if (handleOf(fd) == INVALID_HANDLE_VALUE) {
        failWith(EBADF);
        return nullptr;
    }
    return new korvane_DIR(fd);
}

korvane_dirent* korvane_readdir(korvane_DIR* folder) {
    std::wstring name;
    while (folder->listing.next(name)) {
        const std::string utf8 = korvane::windows::utf8FromWide(name);
        if (utf8.size() >= sizeof folder->entry.d_name)
            continue; // longer than any name Windows holds
        std::memcpy(folder->entry.d_name, utf8.c_str(), utf8.size() + 1);
        return &folder->entry;
    }
    return nullptr;
}

int korvane_closedir(korvane_DIR* folder) {
    const int rc = ::_close(folder->fd);
    delete folder;
    return rc;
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
    // The share mode does the locking: the same file opened again, by its handle, so that
    // others may read but not write, which fails while someone writes it.
    const DWORD share = (operation & LOCK_EX) ? 0 : FILE_SHARE_READ;
    const HANDLE reopened = ::ReOpenFile(handleOf(fd), GENERIC_READ, share, 0);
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
