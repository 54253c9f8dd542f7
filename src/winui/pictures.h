#pragma once

#include "winui/gdi.h"

#include <windows.h>

namespace korvane::winui {

// The pictures the resource script holds, drawn once by the pictures target: MAINICON, and
// 24-bit bitmaps for the four speed buttons and the About window's logo.
inline constexpr wchar_t kMainIcon[] = L"MAINICON";
inline constexpr wchar_t kAboutLogo[] = L"ABOUTLOGO";

// SPEEDBUTTON1 to SPEEDBUTTON4: the picture of SpeedButton<n> of the main window.
const wchar_t* speedButtonGlyphName(int n);

// The bitmap resource of that name, or none when the module does not hold it.
GdiObject<HBITMAP> loadPicture(HINSTANCE instance, const wchar_t* name);

} // namespace korvane::winui
