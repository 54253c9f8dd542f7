#include "winui/pictures.h"

namespace korvane::winui {

const wchar_t* speedButtonGlyphName(int n) {
    switch (n) {
    case 1:
        return L"SPEEDBUTTON1";
    case 2:
        return L"SPEEDBUTTON2";
    case 3:
        return L"SPEEDBUTTON3";
    case 4:
        return L"SPEEDBUTTON4";
    default:
        return nullptr;
    }
}

GdiObject<HBITMAP> loadPicture(HINSTANCE instance, const wchar_t* name) {
    if (name == nullptr)
        return {};
    // A DIB section keeps the 24-bit colours whatever the screen's depth.
    return GdiObject<HBITMAP>(
        static_cast<HBITMAP>(LoadImageW(instance, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
}

} // namespace korvane::winui
