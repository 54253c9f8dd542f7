// Windows builds only: the conversions between the routines' 8-bit text and the system's
// wide text.
#include "support/windows_text.h"

#include <climits>
#include <windows.h>

namespace korvane::windows {

namespace {

int lengthOf(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

std::wstring toWide(UINT codePage, std::string_view text) {
    if (text.empty())
        return {};
    const int length = lengthOf(text.size());
    const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed > 0)
        ::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
    return wide;
}

// usedDefault, when given, tells whether a character had no byte in the code page.
std::string fromWide(UINT codePage, std::wstring_view text, BOOL* usedDefault) {
    if (text.empty())
        return {};
    const int length = lengthOf(text.size());
    // No best fit: "ł" must not become "l", which may be another file's name.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* fallback = codePage == CP_UTF8 ? nullptr : "?";
    const int needed = ::WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0,
                                             fallback, usedDefault);
    std::string narrow(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0)
        ::WideCharToMultiByte(codePage, flags, text.data(), length, narrow.data(), needed, fallback,
                              usedDefault);
    return narrow;
}

} // namespace

std::wstring wideFromAnsi(std::string_view text) {
    return toWide(CP_ACP, text);
}

std::string ansiFromWide(std::wstring_view text) {
    return fromWide(CP_ACP, text, nullptr);
}

bool fitsAnsi(std::wstring_view text) {
    BOOL usedDefault = FALSE;
    const std::string narrow = fromWide(CP_ACP, text, &usedDefault);
    // A code page without a byte for "?" itself cannot say so; the round trip can.
    return !usedDefault && toWide(CP_ACP, narrow) == text;
}

std::string ansiPathFromWide(const std::wstring& path) {
    if (fitsAnsi(path))
        return ansiFromWide(path);
    const DWORD needed = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed > 0) {
        std::wstring shortPath(needed, L'\0');
        const DWORD length = ::GetShortPathNameW(path.c_str(), shortPath.data(), needed);
        if (length > 0 && length < needed) {
            shortPath.resize(length);
            if (fitsAnsi(shortPath))
                return ansiFromWide(shortPath);
        }
    }
    return ansiFromWide(path);
}

std::wstring wideFromUtf8(std::string_view text) {
    return toWide(CP_UTF8, text);
}

std::string utf8FromWide(std::wstring_view text) {
    return fromWide(CP_UTF8, text, nullptr);
}

std::string ansiFromUtf8(std::string_view text) {
    return ansiFromWide(wideFromUtf8(text));
}

} // namespace korvane::windows
