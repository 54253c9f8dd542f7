#pragma once

// Windows builds only: files and folders opened by a name below the handle of the folder that
// holds them (OBJECT_ATTRIBUTES.RootDirectory, as openat(2) takes a folder's descriptor), so
// no path is ever looked up again: a folder renamed, or swapped for a link, above a folder
// that is open changes nothing below it. posix_calls_windows.cpp makes the POSIX calls of
// these.
#include <cstdint>
#include <string>
#include <string_view>
#include <windows.h>
#include <winternl.h>

namespace korvane::windows::nt {

struct Access {
    ACCESS_MASK access = 0;
    ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ULONG disposition = FILE_OPEN;
    // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, FILE_DELETE_ON_CLOSE, ...
    ULONG options = 0;
    ULONG attributes = FILE_ATTRIBUTE_NORMAL; // of a file it creates
};

// name: one segment without a separator, or empty for the folder itself (a handle of its
// own). A reparse point is opened as itself (FILE_OPEN_REPARSE_POINT): the caller looks at
// what it got. Names compare without regard to case, as the system's own calls compare them.
NTSTATUS openBelow(HANDLE folder, std::wstring_view name, const Access& how, HANDLE& opened);

// FILE_ATTRIBUTE_* of what the handle is; INVALID_FILE_ATTRIBUTES, the reason for
// GetLastError, when the system does not say.
ULONG attributesOf(HANDLE handle);

// Wine opens a Unix symbolic link as what it leads to, FILE_OPEN_REPARSE_POINT or not, and
// shows it as a reparse point only in its folder's listing; on Windows the handle itself
// tells (attributesOf).
bool underWine();
// Whether the parent's listing shows name as no reparse point, and as the very file that
// opened is (a link swapped in after the open leads to another).
bool listedAsOpened(HANDLE parent, std::wstring_view name, HANDLE opened);

// Gives the file (opened with DELETE) the name in the folder, replacing what stands there
// (a link itself, never what it leads to).
NTSTATUS renameInto(HANDLE file, HANDLE folder, std::wstring_view name);
// Removes the file (opened with DELETE) once its last handle is closed; a read-only one too,
// as unlink(2) removes it (the handle then needs FILE_WRITE_ATTRIBUTES as well).
NTSTATUS markDeleted(HANDLE file);

// Sets FILE_ATTRIBUTE_READONLY on or off, nothing else: the times stay as they are.
NTSTATUS setReadOnly(HANDLE file, bool readOnly);

// The names a folder holds, read through its handle in batches ("." and ".." among them).
class Listing {
public:
    explicit Listing(HANDLE folder) : m_folder(folder) {}
    // False at the end, or when the folder cannot be read on.
    bool next(std::wstring& name);

private:
    HANDLE m_folder;
    alignas(8) unsigned char m_buffer[16384];
    std::size_t m_at = 0;
    std::size_t m_filled = 0;
    bool m_started = false;
    bool m_ended = false;
};

} // namespace korvane::windows::nt
