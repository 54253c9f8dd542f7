// Paths and folders on Windows: the system's wide calls, paths handed to the routines in the
// ANSI code page.
#include "support/folders.h"

#include "support/error.h"
#include "support/os_message.h"
#include "support/windows_text.h"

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

std::string fullPath(const std::string& path) {
    const std::wstring full = fullWidePath(windows::wideFromAnsi(path));
    if (full.empty())
        return path; // no path for it at all: opening it fails as it should
    if (windows::fitsAnsi(full))
        return windows::ansiFromWide(full);
    // Only the current folder can have brought characters the code page lacks; its own form
    // for the routines does without them.
    const std::wstring joined =
        fullWidePath(windows::wideFromAnsi(withTrailingSeparator(currentFolder()) + path));
    return windows::ansiFromWide(joined.empty() ? full : joined);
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
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(needed, L'\0');
    const DWORD length = needed > 0 ? ::GetCurrentDirectoryW(needed, folder.data()) : 0;
    if (length == 0 || length >= needed)
        return ".";
    folder.resize(length);
    return windows::ansiPathFromWide(folder);
}

void setCurrentFolder(const std::string& folder) {
    const std::wstring wide = windows::wideFromAnsi(folder);
    if (::SetCurrentDirectoryW(wide.c_str()))
        return;
    const DWORD error = ::GetLastError();
    // A system that takes no "\\?\" form for the current folder takes the plain one.
    std::wstring plain;
    if (wide.starts_with(L"\\\\?\\UNC\\"))
        plain = L"\\\\" + wide.substr(8);
    else if (wide.starts_with(L"\\\\?\\"))
        plain = wide.substr(4);
    if (plain.empty() || !::SetCurrentDirectoryW(plain.c_str()))
        throw FileError(osMessage(static_cast<int>(error)));
}

} // namespace korvane
