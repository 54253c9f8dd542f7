#pragma once

#include "gdi.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace korvane::winui {

// A control drawn on its form's own surface: it has no window of its own and never takes the
// keyboard focus. Bounds are in the form's client pixels.
class TGraphicControl {
public:
    explicit TGraphicControl(RECT bounds) : BoundsRect(bounds) {}
    virtual ~TGraphicControl() = default;
    TGraphicControl(const TGraphicControl&) = delete;
    TGraphicControl& operator=(const TGraphicControl&) = delete;

    RECT BoundsRect;
    // Draws the control; the form's font is selected into dc.
    virtual void Paint(HDC dc) const = 0;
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
};

// A picture drawn at its natural size from the control's top-left corner. Pixels in the colour
// of its bottom-left pixel are not drawn.
class TImage final : public TGraphicControl {
public:
    TImage(RECT bounds, GdiObject<HBITMAP> picture);
    const GdiObject<HBITMAP> Picture;
    void Paint(HDC dc) const override;

private:
    COLORREF m_transparent = 0;
};

// A push button with a raised frame that acts on a click of the left mouse button. Its
// picture stands left of its caption, both centred together, kGlyphSpacing pixels apart; the
// picture's black background is not drawn. While it is held down its frame is sunk and its
// content one pixel lower and to the right.
class TSpeedButton final : public TGraphicControl {
public:
    TSpeedButton(RECT bounds, std::wstring caption, GdiObject<HBITMAP> glyph,
                 std::function<void()> onClick);

    const std::wstring Caption;
    const GdiObject<HBITMAP> Glyph;
    const std::function<void()> OnClick;
    bool Down = false;

    void Paint(HDC dc) const override;

    static constexpr int kGlyphSpacing = 4;
    // Where the picture's top-left corner and the caption's left edge are drawn, in the form's
    // client pixels, with the font selected into dc.
    struct Layout {
        POINT glyph;
        int captionLeft;
        SIZE glyphSize;
        SIZE captionSize;
    };
    Layout layout(HDC dc) const;
};

// What sets a form's window apart.
struct FormDescription {
    const wchar_t* className;
    const char* caption;
    int clientWidth;
    int clientHeight;
    // A close box, and with it the system menu; a form without one has no caption buttons.
    bool closeBox;
};

// A tool window of fixed client size in the button-face colour, with MAINICON, the font
// "MS Sans Serif" 11 pixels high, and graphic controls painted on its surface. Owned by the
// application window. It is centred on the screen the first time it is shown and comes back
// where it was left after that.
class TForm {
public:
    TForm(HINSTANCE instance, HWND owner, const FormDescription& description);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return m_handle; }
    HFONT Font() const { return m_font.get(); }
    // The form a window handle belongs to, or none.
    static TForm* fromHandle(HWND window);

    void Show();
    void Hide();
    // Shows the form and waits until it is closed; meanwhile the program's other windows take
    // no input.
    void ShowModal();
    // As the close box does.
    void Close();

    const std::vector<TGraphicControl*>& graphicControls() const { return m_graphicControls; }

    // "MS Sans Serif" at 8 points: a character height of 11 pixels at 96 dots per inch.
    static constexpr int kFontHeight = 11;

protected:
    // Graphic controls are painted in the order they are added: later ones over earlier ones.
    void addGraphicControl(TGraphicControl& control);
    // Redraws the part of the surface under a graphic control at once.
    void repaint(const TGraphicControl& control);
    // Called by the most derived destructor, so that the window goes while the whole object is
    // there to answer its last messages.
    void destroyHandle();
    // What a close request does; by default the form hides, which also ends a modal showing.
    virtual void closeRequested();
    virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void paint();
    TSpeedButton* speedButtonAt(POINT point) const;
    void pressMouse(POINT point);
    void moveMouse(POINT point);
    void releaseMouse(POINT point);

    HWND m_handle = nullptr;
    GdiObject<HFONT> m_font;
    std::vector<TGraphicControl*> m_graphicControls;
    TSpeedButton* m_pressed = nullptr;
    HWND m_lastFocus = nullptr;
    bool m_placed = false;
    bool m_modal = false;
    bool m_modalEnded = false;
};

// The form's font.
GdiObject<HFONT> createFormFont();

} // namespace korvane::winui
