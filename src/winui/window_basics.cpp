/*
 * Helpers the forms share for placing windows and registering their classes, and for giving
 * activation back to the window active before a modal one.
 */
#include "winui/window_basics.h"

#include <algorithm>
#include <stdexcept>

namespace korvane::winui {

// Integer division centres on the primary screen: a 441-pixel-wide window on a 1920-pixel screen
// starts at (1920 - 441) / 2 = 739; a window wider than the screen gets a negative start.
POINT centredOnScreen(int width, int height) {
    return {(GetSystemMetrics(SM_CXSCREEN) - width) / 2,
            (GetSystemMetrics(SM_CYSCREEN) - height) / 2};
}

void placeOver(HWND window, HWND over) {
    RECT frame;
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Without a visible window to centre over, the target is the primary screen's rectangle, and
    // its monitor's work area bounds the result.
    RECT target{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (over != nullptr && IsWindowVisible(over))
        GetWindowRect(over, &target);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    // Keeps a window of that size inside low..high: one at least as large as the area is pinned to
    // low; otherwise the start is clamped so its far edge stays at high. For a work area 0..1040
    // and height 455, a centre-derived top of 900 becomes 1040 - 455 = 585.
    auto within = [](LONG at, LONG size, LONG low, LONG high) {
        return size >= high - low ? low : std::clamp(at, low, high - size);
    };
    const LONG left =
        within((target.left + target.right - width) / 2, width, area.left, area.right);
    const LONG top =
        within((target.top + target.bottom - height) / 2, height, area.top, area.bottom);
    // SWP_NOSIZE keeps the window's size, so the zero width and height are ignored.
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WNDCLASSEXW windowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    return windowClass;
}

void registerWindowClass(const WNDCLASSEXW& windowClass, const char* failure) {
    // RegisterClassExW answers 0 on failure; a class already registered counts as success, so a
    // second window of the same class still gets created.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error(failure);
}

void PreviousActiveWindow::activate() const {
    if (m_window != nullptr && IsWindow(m_window) && IsWindowVisible(m_window))
        SetActiveWindow(m_window);
}

} // namespace korvane::winui
