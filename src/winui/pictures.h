#pragma once

#include "winui/gdi.h"

#include <windows.h>

namespace korvane::winui {

// The pictures the resource script holds, drawn once by the pictures target: MAINICON, and
// 24-bit bitmaps for the four speed buttons and the About window's logo, each at the screen
// scales of kPictureScales (NAME at 100 %, NAME_PERCENT above).
inline constexpr wchar_t kMainIcon[] = L"MAINICON";
inline constexpr wchar_t kAboutLogo[] = L"ABOUTLOGO";
inline constexpr int kPictureScales[] = {100, 125, 150, 175, 200};

// SPEEDBUTTON1 to SPEEDBUTTON4: the picture of SpeedButton<n> of the main window.
const wchar_t* speedButtonGlyphName(int n);

// The bitmap resource of that name, or none when the module does not hold it.
GdiObject<HBITMAP> loadPicture(HINSTANCE instance, const wchar_t* name);
// The picture for a DPI: the master drawn for that scale where there is one; else the largest
// master below it, stretched pixel by pixel (no blending, so edges and the colour that is not
// drawn stay as they are) to the picture's size at that DPI. None for no name.
GdiObject<HBITMAP> loadPicture(HINSTANCE instance, const wchar_t* name, UINT dpi);

} // namespace korvane::winui
