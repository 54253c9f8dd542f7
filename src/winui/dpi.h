#pragma once

#include <windows.h>

namespace korvane::winui {

// The windows are laid out for 96 dots per inch and scaled from there to the DPI of the
// monitor they are on.
inline constexpr UINT kDesignDpi = 96;

// Makes the process aware of each monitor's DPI (per-monitor v2 where the system has it, else
// v1, else the system's DPI), resolved at run time so that older systems still start. Call it
// before the first window; a process whose awareness is set already keeps it.
void becomeDpiAware();

// The DPI a window is drawn at: its monitor's where the system says, else the system's.
UINT dpiOf(HWND window);

// A length of the 96-dpi layout at a DPI, rounded to the nearest pixel.
inline int scaled(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

// A rectangle of the 96-dpi layout at a DPI: each edge scaled, so that controls that touch at
// 96 dpi still touch.
inline RECT scaled(const RECT& r, UINT dpi) {
    return {scaled(r.left, dpi), scaled(r.top, dpi), scaled(r.right, dpi), scaled(r.bottom, dpi)};
}

// The window rectangle around a client area at the origin, with the frame the system draws at
// that DPI.
RECT frameAround(RECT client, DWORD style, DWORD exStyle, UINT dpi);

} // namespace korvane::winui
