/*
 * Paints the graphic controls and lays them out for a DPI. Each scale scales Design into
 * BoundsRect and records the DPI; labels measure their text again in the new font, and images and
 * speed buttons load their bitmap again when the DPI differs from the one they hold. Bitmaps are
 * drawn at their natural size with TransparentBlt, one colour left out.
 */
#include "winui/graphic_controls.h"

#include "winui/dpi.h"
#include "winui/pictures.h"

#include <utility>

namespace korvane::winui {
namespace {

SIZE bitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    // A null bitmap, or one GetObjectW cannot read, counts as 0 by 0.
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0)
        return {0, 0};
    return {info.bmWidth, info.bmHeight};
}

// Draws a bitmap without the pixels of one colour.
void drawTransparent(HDC dc, int x, int y, HBITMAP bitmap, COLORREF transparent) {
    const SIZE size = bitmapSize(bitmap);
    MemoryDC source;
    SelectedObject selected(source.get(), bitmap);
    // Source and destination are the same size, so nothing is stretched.
    TransparentBlt(dc, x, y, size.cx, size.cy, source.get(), 0, 0, size.cx, size.cy, transparent);
}

} // namespace

void TGraphicControl::scale(UINT dpi, HFONT) {
    m_dpi = dpi;
    BoundsRect = scaled(Design, dpi);
}

void TBevel::Paint(HDC dc) const {
    const RECT& r = BoundsRect;
    auto line = [dc](int colour, int x1, int y1, int x2, int y2) {
        // Each side makes and deletes its own pen.
        GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, GetSysColor(colour)));
        SelectedObject selected(dc, pen.get());
        MoveToEx(dc, x1, y1, nullptr);
        LineTo(dc, x2, y2);
    };
    // Lines end one pixel short of their last point: each covers exactly its side.
    line(COLOR_BTNSHADOW, r.left, r.bottom - 1, r.left, r.top);
    line(COLOR_BTNSHADOW, r.left, r.top, r.right - 1, r.top);
    // RECT edges are exclusive: for a right edge of 10 the last column is 9.
    line(COLOR_BTNHIGHLIGHT, r.right - 1, r.top, r.right - 1, r.bottom - 1);
    line(COLOR_BTNHIGHLIGHT, r.right - 1, r.bottom - 1, r.left, r.bottom - 1);
}

TLabel::TLabel(HFONT font, int left, int top, std::wstring caption)
    : TGraphicControl({left, top, left, top}), Caption(std::move(caption)) {
    fitText(font);
}

void TLabel::scale(UINT dpi, HFONT font) {
    // The base goes first so that fitText measures from the scaled corner.
    TGraphicControl::scale(dpi, font);
    fitText(font);
}

void TLabel::fitText(HFONT font) {
    HDC screen = GetDC(nullptr);
    {
        SelectedObject selected(screen, font);
        RECT size{0, 0, 0, 0};
        // DT_CALCRECT measures without drawing, leaving the text's width and height in size.
        DrawTextW(screen, Caption.c_str(), -1, &size, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        BoundsRect.right = BoundsRect.left + size.right;
        BoundsRect.bottom = BoundsRect.top + size.bottom;
    }
    ReleaseDC(nullptr, screen);
}

void TLabel::Paint(HDC dc) const {
    RECT r = BoundsRect;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, Caption.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
}

TImage::TImage(RECT bounds, HINSTANCE instance, const wchar_t* pictureName)
    : TGraphicControl(bounds), m_instance(instance), m_pictureName(pictureName) {
    // m_dpi is 96 at construction; the form's applyDpi reloads the picture for another DPI.
    takePicture(loadPicture(instance, pictureName, m_dpi));
}

void TImage::scale(UINT dpi, HFONT font) {
    // Compared before the base's scale overwrites m_dpi; reversing the two would never reload.
    if (dpi != m_dpi)
        takePicture(loadPicture(m_instance, m_pictureName, dpi));
    TGraphicControl::scale(dpi, font);
}

void TImage::takePicture(GdiObject<HBITMAP> picture) {
    Picture = std::move(picture);
    const SIZE size = bitmapSize(Picture.get());
    if (size.cy > 0) {
        MemoryDC dc;
        SelectedObject selected(dc.get(), Picture.get());
        // The bottom-left pixel's colour becomes the transparent one.
        m_transparent = GetPixel(dc.get(), 0, size.cy - 1);
    }
}

void TImage::Paint(HDC dc) const {
    if (Picture)
        drawTransparent(dc, BoundsRect.left, BoundsRect.top, Picture.get(), m_transparent);
}

TSpeedButton::TSpeedButton(RECT bounds, std::wstring caption, HINSTANCE instance,
                           const wchar_t* glyphName, std::function<void()> onClick)
    : TGraphicControl(bounds), Caption(std::move(caption)),
      Glyph(loadPicture(instance, glyphName, m_dpi)), OnClick(std::move(onClick)),
      m_instance(instance), m_glyphName(glyphName) {}

void TSpeedButton::scale(UINT dpi, HFONT font) {
    // The same ordering as TImage::scale: the check must precede the base's update of m_dpi.
    if (dpi != m_dpi)
        Glyph = loadPicture(m_instance, m_glyphName, dpi);
    TGraphicControl::scale(dpi, font);
}

TSpeedButton::Layout TSpeedButton::layout(HDC dc) const {
    Layout result{};
    result.glyphSize = bitmapSize(Glyph.get());
    GetTextExtentPoint32W(dc, Caption.c_str(), static_cast<int>(Caption.size()),
                          &result.captionSize);
    // The gap exists only with both a picture and a caption; at 144 dpi it is 6 pixels.
    const int gap = result.glyphSize.cx > 0 && !Caption.empty() ? scaled(kGlyphSpacing, m_dpi) : 0;
    const int width = result.glyphSize.cx + gap + result.captionSize.cx;
    const int shift = Down ? 1 : 0;
    const RECT& r = BoundsRect;
    // Centred together: bounds 100 wide, a 16-pixel picture, a 4-pixel gap and a 50-pixel caption
    // make 70, so the picture starts 15 pixels in.
    result.glyph.x = r.left + (r.right - r.left - width) / 2 + shift;
    // The picture is centred vertically here; the caption is centred by DT_VCENTER.
    result.glyph.y = r.top + (r.bottom - r.top - result.glyphSize.cy) / 2 + shift;
    result.captionLeft = result.glyph.x + result.glyphSize.cx + gap;
    return result;
}

void TSpeedButton::Paint(HDC dc) const {
    RECT frame = BoundsRect;
    DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (Down ? DFCS_PUSHED : 0));
    const Layout where = layout(dc);
    if (Glyph)
        drawTransparent(dc, where.glyph.x, where.glyph.y, Glyph.get(), RGB(0, 0, 0));
    const int shift = Down ? 1 : 0;
    // The caption's rectangle shifts down with the picture when held; its left edge already
    // carries the shift.
    RECT text{where.captionLeft, BoundsRect.top + shift, where.captionLeft + where.captionSize.cx,
              BoundsRect.bottom + shift};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, Caption.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

} // namespace korvane::winui
