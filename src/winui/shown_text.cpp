/*
 * Turns the routines' 8-bit bytes into wide text. It tries strict UTF-8 first and falls back to
 * the ANSI code page when the bytes are empty, too long for an int length, or not valid UTF-8.
 */
#include "winui/shown_text.h"

#include "support/windows_text.h"

#include <windows.h>

#include <climits>

namespace korvane::winui {

std::wstring shownText(const std::string& bytes) {
    // Sizes above INT_MAX cannot be passed to MultiByteToWideChar.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX))
        return windows::wideFromAnsi(bytes);
    const int length = static_cast<int>(bytes.size());
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    // With MB_ERR_INVALID_CHARS, any invalid sequence makes the call return 0, so text such as a
    // lone 0xE9 byte goes to the ANSI path.
    if (needed <= 0)
        return windows::wideFromAnsi(bytes);
    std::wstring text(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, text.data(), needed);
    return text;
}

} // namespace korvane::winui
