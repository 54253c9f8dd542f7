#pragma once

#include "winui/gdi.h"

#include <windows.h>

#include <functional>
#include <string>

namespace korvane::winui {

// A control drawn on its form's own surface: it has no window of its own and never takes the
// keyboard focus. Bounds are in the form's client pixels: Design's at 96 dpi, BoundsRect's at
// the DPI the form is drawn at.
class TGraphicControl {
public:
    explicit TGraphicControl(RECT bounds) : Design(bounds), BoundsRect(bounds) {}
    virtual ~TGraphicControl() = default;
    TGraphicControl(const TGraphicControl&) = delete;
    TGraphicControl& operator=(const TGraphicControl&) = delete;

    const RECT Design;
    RECT BoundsRect;
    // Draws the control; the form's font is selected into dc.
    virtual void Paint(HDC dc) const = 0;
    // Lays the control out for a DPI, the form's font made for it.
    virtual void scale(UINT dpi, HFONT font);

protected:
    UINT m_dpi = 96;
};

// A lowered box frame: the shadow colour above and left, the highlight below and right. It
// draws nothing inside.
class TBevel final : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;
    void Paint(HDC dc) const override;
};

// One line of text in the window-text colour, as wide and as high as its text in the font.
class TLabel final : public TGraphicControl {
public:
    TLabel(HFONT font, int left, int top, std::wstring caption);
    const std::wstring Caption;
    void Paint(HDC dc) const override;
    void scale(UINT dpi, HFONT font) override;

private:
    void fitText(HFONT font);
};

// A picture, the bitmap resource of that name at the form's DPI (pictures.h), drawn at its
// natural size from the control's top-left corner. Pixels in the colour of its bottom-left
// pixel are not drawn.
class TImage final : public TGraphicControl {
public:
    TImage(RECT bounds, HINSTANCE instance, const wchar_t* pictureName);
    GdiObject<HBITMAP> Picture;
    void Paint(HDC dc) const override;
    void scale(UINT dpi, HFONT font) override;

private:
    void takePicture(GdiObject<HBITMAP> picture);
    HINSTANCE m_instance;
    const wchar_t* m_pictureName;
    COLORREF m_transparent = 0;
};

// A push button with a raised frame that acts on a click of the left mouse button. Its
// picture stands left of its caption, both centred together, kGlyphSpacing pixels apart; the
// picture's black background is not drawn. While it is held down its frame is sunk and its
// content one pixel lower and to the right.
class TSpeedButton final : public TGraphicControl {
public:
    // The picture is the bitmap resource of that name at the form's DPI; none without a name.
    TSpeedButton(RECT bounds, std::wstring caption, HINSTANCE instance, const wchar_t* glyphName,
                 std::function<void()> onClick);

    const std::wstring Caption;
    GdiObject<HBITMAP> Glyph;
    const std::function<void()> OnClick;
    bool Down = false;

    void Paint(HDC dc) const override;
    void scale(UINT dpi, HFONT font) override;

    static constexpr int kGlyphSpacing = 4; // at 96 dpi
    // Where the picture's top-left corner and the caption's left edge are drawn, in the form's
    // client pixels, with the font selected into dc.
    struct Layout {
        POINT glyph;
        int captionLeft;
        SIZE glyphSize;
        SIZE captionSize;
    };
    Layout layout(HDC dc) const;

private:
    HINSTANCE m_instance;
    const wchar_t* m_glyphName;
};

} // namespace korvane::winui
