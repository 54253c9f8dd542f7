#pragma once

#include "winui/gdi.h"
#include "winui/graphic_controls.h"

#include <windows.h>

#include <vector>

namespace korvane::winui {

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
// where it was left after that. Sizes, places and the font are those of 96 dpi scaled to the
// DPI of the form's monitor, and laid out again when the form moves to a monitor of another.
class TForm {
public:
    TForm(HINSTANCE instance, HWND owner, const FormDescription& description);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return m_handle; }
    HFONT Font() const { return m_font.get(); }
    // The DPI the form is laid out for.
    UINT Dpi() const { return m_dpi; }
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

protected:
    // Graphic controls are painted in the order they are added: later ones over earlier ones.
    void addGraphicControl(TGraphicControl& control);
    // A child window, placed at its 96-dpi bounds scaled, in the form's font.
    void addChildWindow(HWND child, RECT design);
    // Lays the graphic controls and the child windows out for the form's DPI; the most derived
    // constructor calls it once every control is there.
    void applyDpi();
    // What a form lays out beyond places and the font, after applyDpi has placed them.
    virtual void dpiApplied() {}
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
    // WM_DPICHANGED: the new DPI, and where the system proposes the frame's top-left corner.
    void changeDpi(UINT dpi, POINT topLeft);
    RECT frameForDpi() const;
    // Sizes the frame for the client area at the form's DPI; where the frame the system draws
    // is not the one it answers for that DPI (wine's keeps the system's), it is measured.
    void fitFrame(const POINT* topLeft);
    void paint();
    TSpeedButton* speedButtonAt(POINT point) const;
    void pressMouse(POINT point);
    void moveMouse(POINT point);
    void releaseMouse(POINT point);

    HWND m_handle = nullptr;
    UINT m_dpi = 96;
    SIZE m_designClient;
    DWORD m_style;
    DWORD m_exStyle;
    GdiObject<HFONT> m_font;
    std::vector<TGraphicControl*> m_graphicControls;
    struct ChildWindow {
        HWND window;
        RECT design;
    };
    std::vector<ChildWindow> m_childWindows;
    TSpeedButton* m_pressed = nullptr;
    HWND m_lastFocus = nullptr;
    bool m_placed = false;
    bool m_modal = false;
    bool m_modalEnded = false;
};

} // namespace korvane::winui
