#pragma once

#include <windows.h>

namespace korvane::winui {

// One line of the forms' font: a check-list row and its check box, Windows' 13 pixels square.
inline constexpr int kLineHeight = 13;

// A rectangle in client pixels from its top-left corner and its size, as a form places controls.
inline RECT bounds(int left, int top, int width, int height) {
    return {left, top, left + width, top + height};
}

// Where a mouse message happened, in the window's client pixels.
inline POINT mousePoint(LPARAM lParam) {
    return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

// The top-left corner that centres a window of that size on the screen.
POINT centredOnScreen(int width, int height);
// Moves a window to the centre of another, or of the screen without one, kept wholly within
// the work area of that window's monitor.
void placeOver(HWND window, HWND over);

// A window class of this module with the arrow cursor and nothing else yet.
WNDCLASSEXW windowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure);
// Registers it; one already registered is taken as it is. Throws std::runtime_error(failure)
// when the system refuses.
void registerWindowClass(const WNDCLASSEXW& windowClass, const char* failure);

// The object a window was created for, CreateWindowEx's last argument, kept in the window's
// user data from WM_NCCREATE on; none before.
template <class Object> Object* createdFor(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<Object*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The window that was active before a modal one, to be activated again once that one is gone
// (if it is still there to be seen).
class PreviousActiveWindow {
public:
    PreviousActiveWindow() : m_window(GetActiveWindow()) {}
    void activate() const;
    HWND window() const { return m_window; }

private:
    HWND m_window;
};

} // namespace korvane::winui
