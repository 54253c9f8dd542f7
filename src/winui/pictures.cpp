/*
 * Loads bitmap resources by name. For a DPI, it picks the master drawn at the largest listed scale
 * not above that DPI's percentage and returns it as is when the scale matches. Otherwise it
 * stretches the master to the picture's size at that DPI.
 */
#include "winui/pictures.h"

#include "winui/dpi.h"

#include <string>

namespace korvane::winui {
namespace {

SIZE sizeOf(HBITMAP bitmap) {
    BITMAP info{};
    // If GetObjectW fails, info stays zeroed and the size is 0 × 0.
    GetObjectW(bitmap, sizeof info, &info);
    return {info.bmWidth, info.bmHeight};
}

// The picture stretched to a size by repeating pixels, as a 24-bit DIB section.
GdiObject<HBITMAP> stretched(HBITMAP picture, SIZE to) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = to.cx;
    // A positive height makes a bottom-up DIB.
    info.bmiHeader.biHeight = to.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    GdiObject<HBITMAP> out(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    // When the DIB section cannot be made, the empty object is returned and nothing is drawn.
    if (!out)
        return out;
    const SIZE from = sizeOf(picture);
    MemoryDC source;
    MemoryDC target;
    SelectedObject selectedSource(source.get(), picture);
    SelectedObject selectedTarget(target.get(), out.get());
    SetStretchBltMode(target.get(), COLORONCOLOR);
    StretchBlt(target.get(), 0, 0, to.cx, to.cy, source.get(), 0, 0, from.cx, from.cy, SRCCOPY);
    // Completes the batched GDI drawing before the bitmap is deselected and handed on.
    GdiFlush();
    return out;
}

} // namespace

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

namespace korvane::winui {

GdiObject<HBITMAP> loadPicture(HINSTANCE instance, const wchar_t* name, UINT dpi) {
    if (name == nullptr)
        return {};
    // The DPI as a percentage of the design DPI. With the 96 dpi design that the comment below
    // names, 144 dpi gives 150.
    const int percent = MulDiv(static_cast<int>(dpi), 100, static_cast<int>(kDesignDpi));
    int master = kPictureScales[0];
    // Keeps the last scale not above the percentage: 130 picks 125, and anything under 100 keeps
    // 100.
    for (const int scale : kPictureScales) {
        if (scale <= percent)
            master = scale;
    }
    const std::wstring resource =
        master == 100 ? std::wstring(name) : std::wstring(name) + L"_" + std::to_wstring(master);
    GdiObject<HBITMAP> picture = loadPicture(instance, resource.c_str());
    // A missing resource comes back empty, and an exact scale comes back unstretched.
    if (!picture || master == percent)
        return picture;
    // Its size at 96 dpi, from the master's, then at the DPI asked for.
    const SIZE size = sizeOf(picture.get());
    // The master's pixels divided by its scale: 40 px at 125 gives MulDiv(40, 100, 125) = 32.
    const SIZE natural{MulDiv(size.cx, 100, master), MulDiv(size.cy, 100, master)};
    return stretched(picture.get(), {scaled(natural.cx, dpi), scaled(natural.cy, dpi)});
}

} // namespace korvane::winui
