// Paths and folders on Windows: the system's wide calls, paths handed to the routines in the
// ANSI code page.
#include "support/folders.h"

#include "support/error.h"
#include "support/os_message.h"
#include "support/windows_text.h"

#include <cwctype>
#include <mutex>
#include <optional>
#include <windows.h>

namespace korvane {

namespace {

std::wstring fullWidePath(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    return full;
}

} // namespace

namespace {

// The current folder is a path the program holds, never the process's working folder, so
// nothing keeps a folder (a card) open after an extraction into it.
std::mutex g_currentLock;
std::optional<std::string> g_current;

std::string startFolder() {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(needed, L'\0');
    const DWORD length = needed > 0 ? ::GetCurrentDirectoryW(needed, folder.data()) : 0;
    if (length == 0 || length >= needed)
        return ".";
    folder.resize(length);
    return windows::ansiPathFromWide(folder);
}

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The path as the system would take it with the current folder as its working folder: a
// relative path is joined to it. A path from a root ("\x"; under wine "/x" is a Linux path)
// or on another drive without its folder ("D:x") the system resolves as it does.
std::wstring anchored(std::wstring path) {
    const bool drive = path.size() >= 2 && path[1] == L':';
    if ((!path.empty() && isSeparator(path[0])) ||
        (drive && path.size() >= 3 && isSeparator(path[2])))
        return path;
    const std::wstring current = windows::wideFromAnsi(currentFolder());
    if (drive) {
        if (current.size() < 2 || current[1] != L':' ||
            ::towupper(path[0]) != ::towupper(current[0]))
            return path;
        path = path.substr(2);
    }
    return current.empty() || isSeparator(current.back()) ? current + path : current + L"\\" + path;
}

} // namespace

std::string fullPath(const std::string& path) {
    const std::wstring wide = windows::wideFromAnsi(path);
    const std::wstring full = fullWidePath(wide.empty() ? wide : anchored(wide));
    if (full.empty())
        return path; // no path for it at all: opening it fails as it should
    return windows::ansiFromWide(full);
}

bool isPathSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string withTrailingSeparator(std::string folder) {
    if (folder.empty() || !isPathSeparator(folder.back()))
        folder += '\\';
    return folder;
}

std::string executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return windows::ansiPathFromWide(buffer);
        }
        buffer.resize(buffer.size() * 2); // cut short: try again with room
    }
}

std::string programFolder() {
    const std::string exe = executablePath();
    const auto cut = exe.find_last_of("\\/");
    if (cut == std::string::npos)
        return withTrailingSeparator(currentFolder());
    return exe.substr(0, cut + 1);
}

std::string currentFolder() {
    std::lock_guard lock(g_currentLock);
    if (!g_current)
        g_current = startFolder();
    return *g_current;
}

void setCurrentFolder(const std::string& folder) {
    // As SetCurrentDirectory would take it: a folder that is there, by its full path.
    const std::string full = fullPath(folder);
    const DWORD attributes = ::GetFileAttributesW(windows::wideFromAnsi(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw FileError(osMessage(static_cast<int>(::GetLastError())));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw FileError(osMessage(ERROR_DIRECTORY));
    std::string held = full;
    // Without its trailing separator, as the system gives a working folder, but for a root.
    while (held.size() > 3 && isPathSeparator(held.back()))
        held.pop_back();
    std::lock_guard lock(g_currentLock);
    g_current = held;
}

} // namespace korvane
