// The program's own files on Windows: a file is known by its volume and file index, names in
// one folder are compared ignoring case.
#include "support/own_files.h"

#include "support/folders.h"
#include "support/windows_text.h"

#include <io.h>
#include <windows.h>
#include <winternl.h>

namespace korvane {

namespace {

// Opened for nothing but its identity; a folder too. followLink false opens a link (a
// reparse point) itself.
HANDLE openForIdentity(const std::wstring& path, bool followLink) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLink)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
}

template <typename Identity> bool identityOf(HANDLE handle, Identity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &information))
        return false;
    identity.device = information.dwVolumeSerialNumber;
    identity.file =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

template <typename Identity>
bool identityOf(const std::wstring& path, bool followLink, Identity& identity) {
    const HANDLE handle = openForIdentity(path, followLink);
    const bool known = identityOf(handle, identity);
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    return known;
}

// own in the ANSI code page, as the program's paths are; leaf in UTF-8.
bool sameName(const std::string& own, const std::string& leaf) {
    const std::wstring wideA = windows::wideFromAnsi(own);
    const std::wstring wideB = windows::wideFromUtf8(leaf);
    return ::CompareStringOrdinal(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                                  static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

// The leaf opened below the folder's handle, for nothing but its identity: never by a path
// rebuilt from the handle, which another process could lead elsewhere meanwhile.
// followLink false opens a link (a reparse point) itself.
HANDLE openBelow(HANDLE folder, const std::wstring& leaf, bool followLink) {
    UNICODE_STRING name{};
    name.Buffer = const_cast<wchar_t*>(leaf.c_str());
    name.Length = static_cast<USHORT>(leaf.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const ULONG options = FILE_OPEN_FOR_BACKUP_INTENT | (followLink ? 0 : FILE_OPEN_REPARSE_POINT);
    if (leaf.size() > 32767 || leaf.find_first_of(L"\\/") != std::wstring::npos ||
        ::NtOpenFile(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &status,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, options) < 0)
        return INVALID_HANDLE_VALUE;
    return handle;
}

} // namespace

ProtectedFiles::ProtectedFiles(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        const std::string full = fullPath(path);
        const auto cut = full.find_last_of("\\/");
        File file;
        file.leaf = full.substr(cut + 1);
        file.folderKnown =
            identityOf(windows::wideFromAnsi(full.substr(0, cut + 1)), true, file.folder);
        file.exists = identityOf(windows::wideFromAnsi(full), true, file.file);
        m_files.push_back(std::move(file));
    }
}

bool ProtectedFiles::covers(std::intptr_t folder, const std::string& leaf, bool) const {
    // The extraction's folders are C runtime descriptors, its names UTF-8. Names are compared
    // ignoring case whatever the folder.
    return covers(::_get_osfhandle(static_cast<int>(folder)), leaf, false, true);
}

// The folder as a HANDLE, the leaf in UTF-8. followLink: false where a link at the destination
// is replaced, true where it is written through.
bool ProtectedFiles::covers(std::intptr_t folderHandle, const std::string& leaf, bool followLink,
                            bool) const {
    if (m_files.empty())
        return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(folderHandle);
    Identity folder;
    const bool folderKnown = identityOf(handle, folder);
    Identity file;
    const HANDLE below = openBelow(handle, windows::wideFromUtf8(leaf), followLink);
    const bool exists = identityOf(below, file);
    if (below != INVALID_HANDLE_VALUE)
        ::CloseHandle(below);
    for (const auto& own : m_files) {
        if (folderKnown && own.folderKnown && own.folder == folder && sameName(own.leaf, leaf))
            return true;
        if (exists && own.exists && own.file == file)
            return true;
    }
    return false;
}

bool ProtectedFiles::covers(const std::string& path) const {
    const std::string full = fullPath(path);
    const auto cut = full.find_last_of("\\/");
    const HANDLE folder = openForIdentity(windows::wideFromAnsi(full.substr(0, cut + 1)), true);
    if (folder == INVALID_HANDLE_VALUE)
        return false; // nothing can be written there either
    const bool covered =
        covers(reinterpret_cast<std::intptr_t>(folder),
               windows::utf8FromWide(windows::wideFromAnsi(full.substr(cut + 1))), true, true);
    ::CloseHandle(folder);
    return covered;
}

} // namespace korvane
