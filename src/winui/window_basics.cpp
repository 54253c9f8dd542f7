#include "winui/window_basics.h"

#include <stdexcept>

namespace korvane::winui {

POINT centredOnScreen(int width, int height) {
    return {(GetSystemMetrics(SM_CXSCREEN) - width) / 2,
            (GetSystemMetrics(SM_CYSCREEN) - height) / 2};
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
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error(failure);
}

void PreviousActiveWindow::activate() const {
    if (m_window != nullptr && IsWindow(m_window) && IsWindowVisible(m_window))
        SetActiveWindow(m_window);
}

} // namespace korvane::winui
