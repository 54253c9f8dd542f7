#pragma once

#include <windows.h>

#include <string>

namespace korvane::winui {

// The child holding the text; the button is IDOK.
inline constexpr int kMessageTextId = 0xFFFF;

// The simple message box: captioned with the application title, no icon, the text (shown by
// shownText's rule) in the system's message font wrapped to at most half the screen's width, one
// "OK" centred below it that answers Enter and Esc as well; centred on the screen. Ctrl+C copies
// its caption, text and button caption. Returns when it is closed; meanwhile the program's other
// windows take no input.
void showSimpleMessageBox(HINSTANCE instance, HWND owner, const std::string& bytes);

} // namespace korvane::winui
