#pragma once

// Windows builds only, put before every source of the archive by its CMakeLists.txt: the
// POSIX file calls the extraction makes, done with the Windows API (posix_calls_windows.cpp).
// - Below a folder that is open, every folder and file is opened by its name relative to the
//   handle of the folder that holds it (nt_files_windows.h), one segment at a time, as openat
//   does: no path is rebuilt from a handle and looked up again, so a folder renamed or
//   swapped for a link above one that is open changes nothing below it. Only the extraction
//   folder itself and the archive are opened by their paths.
// - A folder is never opened through a reparse point (a symbolic link, a junction, a mount
//   point), nor a file written through one; a folder stays open without delete sharing, so it
//   cannot be renamed or replaced while files are written into it.
// - A name below an opened folder is UTF-8 and reaches the system in its wide form; a name
//   Windows cannot hold or that aliases another file (a device name such as CON or "nul.txt",
//   a stream after ":", "\", a control byte, a trailing dot or blank, bytes that are no UTF-8)
//   is refused with EINVAL before the system sees it.
// - A file is created with no sharing; a file opened for reading lets others read only.
// - A rename replaces the destination itself, never what a link there names, a read-only
//   file too; a file removed may be read-only.
// Descriptors are the C runtime's, so close, read, write and lseek work on them unchanged.
// errno is set as POSIX does; errnoMessage (support/os_message.h) gives the system's text for
// the failure behind it.
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define O_DIRECTORY 0x00200000
#define O_NOFOLLOW 0x00400000
#define O_TMPFILE (0x00800000 | O_DIRECTORY)
#define O_CLOEXEC _O_NOINHERIT
#define O_NONBLOCK 0
#define O_NOCTTY 0
#define AT_FDCWD (-100)
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_SYMLINK_FOLLOW 0x400
#define AT_EMPTY_PATH 0x1000
#define AT_REMOVEDIR 0x200
#define S_IFLNK 0xa000
#define S_IFSOCK 0xc000
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#define S_ISSOCK(m) (((m)&S_IFMT) == S_IFSOCK)
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4

#ifndef ELOOP
#define ELOOP 114
#endif
#ifndef ESRCH
#define ESRCH 3
#endif
#ifndef EWOULDBLOCK
#define EWOULDBLOCK 140
#endif

// The C runtime's open(path, flags, ...) would be an equal match: calls of two arguments go here.
// The C runtime's stat has no link count or blocks; this one has, for files and folders alike.
#undef stat
#undef fstat
#define stat korvane_stat
#define fstat korvane_fstat
struct korvane_stat {
    mode_t st_mode = 0;
    std::int64_t st_size = 0;
    std::time_t st_mtime = 0;
    unsigned st_nlink = 0;
    std::int64_t st_blocks = 0; // of 512 bytes
};
int korvane_stat(const char* path, struct korvane_stat* st);
int korvane_fstat(int fd, struct korvane_stat* st);

int korvane_open(const char* path, int flags);
#define open(path, flags) korvane_open(path, flags)
int openat(int folder, const char* name, int flags, mode_t mode = 0);
int mkdir(const char* path, mode_t mode);
int mkdirat(int folder, const char* name, mode_t mode);
int fstatat(int folder, const char* name, struct stat* st, int flags);
int unlinkat(int folder, const char* name, int flags);
int renameat(int fromFolder, const char* from, int toFolder, const char* to);
int futimens(int fd, const timespec times[2]);
int utimensat(int folder, const char* name, const timespec times[2], int flags);
// A file without a name cannot be given one here (ENOSYS): files are written under a
// temporary name and renamed.
int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
// "/proc/self/fd/N" of a folder opened by its path: that path made full, without the "\\?\"
// prefix (a handle is never turned back into a path); ENOENT for any other descriptor.
ssize_t readlink(const char* path, char* buffer, size_t size);
int fchmod(int fd, mode_t mode);

// A folder's names through its handle (the C runtime's opendir takes a path). fdopendir
// takes the descriptor, closedir closes it; d_name is UTF-8.
struct korvane_dirent {
    char d_name[1024];
};
struct korvane_DIR;
#define DIR korvane_DIR
#define dirent korvane_dirent
#define readdir korvane_readdir
#define closedir korvane_closedir
korvane_DIR* fdopendir(int fd);
korvane_dirent* korvane_readdir(korvane_DIR* folder);
int korvane_closedir(korvane_DIR* folder);
int kill(pid_t pid, int signal);
int flock(int fd, int operation);
// Through WriteFile, so the system's error is noted: the C runtime's write gives its own text
// for a full disk, and under wine a short write as "Invalid argument". A better match than the
// C runtime's write(int, const void*, unsigned) for a length of size_t.
ssize_t write(int fd, const void* data, size_t length);
ssize_t pread(int fd, void* data, size_t length, off_t offset);
ssize_t pwrite(int fd, const void* data, size_t length, off_t offset);

struct statvfs {
    std::uint64_t f_bavail = 0; // in f_frsize units
    std::uint64_t f_blocks = 0;
    std::uint64_t f_frsize = 0;
    std::uint64_t f_bsize = 0;
};
int fstatvfs(int fd, struct statvfs* fs);

// fnmatch(3) with no flags: "*", "?", "[...]" (with "!" or "^" and ranges) and "\" escapes; a
// "/" is matched like any other byte.
#define FNM_NOMATCH 1
int fnmatch(const char* pattern, const char* string, int flags);

// No copy between files in the system: the caller copies through a buffer (ENOSYS).
typedef long long loff_t;
ssize_t copy_file_range(int from, loff_t* fromAt, int to, loff_t* toAt, size_t length,
                        unsigned flags);
