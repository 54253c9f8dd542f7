#include "winui/application.h"

#include "winui/dpi.h"
#include "winui/forms.h"
#include "winui/window_basics.h"

#include <commctrl.h>
#include <objbase.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace korvane::winui {
namespace {

constexpr wchar_t kApplicationClass[] = L"TApplication";

// Activates the last active form once the application window's own activation is over.
constexpr UINT kActivatePopup = WM_APP + 1;

thread_local std::exception_ptr t_keptException;
thread_local HWND t_lastActiveForm = nullptr;

void rethrowKeptException() {
    if (t_keptException)
        std::rethrow_exception(std::exchange(t_keptException, nullptr));
}

// Tab and Shift+Tab move the focus between the tab stops of a form, in their creation order.
bool handleTabKey(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_TAB)
        return false;
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0)
        return false;
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    if (TForm::fromHandle(root) == nullptr)
        return false;
    HWND focus = GetFocus();
    HWND next =
        GetNextDlgTabItem(root, IsChild(root, focus) ? focus : nullptr, GetKeyState(VK_SHIFT) < 0);
    if (next != nullptr)
        SetFocus(next);
    return true;
}

} // namespace

TApplication::TApplication(HINSTANCE instance) : m_instance(instance) {
    // Before the first window: a window made earlier would stay stretched by the system.
    becomeDpiAware();
    m_comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW applicationClass =
        windowClass(instance, kApplicationClass, &TApplication::windowProc);
    applicationClass.hIcon = LoadIconW(instance, L"MAINICON");
    registerWindowClass(applicationClass, "Cannot register the window class TApplication");

    // Zero-sized at the centre of the screen, so that showing it shows nothing.
    const POINT centre = centredOnScreen(0, 0);
    m_handle = CreateWindowExW(0, kApplicationClass, nullptr,
                               WS_POPUP | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, centre.x,
                               centre.y, 0, 0, nullptr, nullptr, instance, this);
    if (m_handle == nullptr) {
        if (m_comStarted)
            CoUninitialize();
        throw std::runtime_error("Cannot create the application window");
    }
    SetWindowTextA(m_handle, kApplicationTitle);
}

TApplication::~TApplication() {
    DestroyWindow(m_handle);
    if (m_comStarted)
        CoUninitialize();
}

void TApplication::Run(TForm& mainForm) {
    m_mainForm = &mainForm;
    ShowWindow(m_handle, SW_SHOWNA);
    mainForm.Show();
    runMessagesUntil([] { return false; });
    // The outermost loop: the quit message posted again for a loop outside is for none.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    ShowWindow(m_handle, SW_HIDE);
    m_mainForm = nullptr;
}

LRESULT CALLBACK TApplication::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* application = createdFor<TApplication>(window, message, lParam);
    if (application == nullptr || application->m_handle != window)
        return DefWindowProcW(window, message, wParam, lParam);
    try {
        return application->handleMessage(message, wParam, lParam);
    } catch (...) {
        keepException(std::current_exception());
        return 0;
    }
}

LRESULT TApplication::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        // Chosen on the task bar: the form that was last active takes over.
        if (LOWORD(wParam) != WA_INACTIVE)
            PostMessageW(m_handle, kActivatePopup, 0, 0);
        return 0;
    case WM_SIZE:
        // Restored from the task bar while it stayed the active window, as a minimised window
        // does: no activation comes, but the forms are shown again and one must take the keys.
        if (wParam == SIZE_RESTORED)
            PostMessageW(m_handle, kActivatePopup, 0, 0);
        break;
    case kActivatePopup:
        activatePopup();
        return 0;
    case WM_CLOSE:
        if (m_mainForm != nullptr)
            m_mainForm->Close();
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(m_handle, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(m_handle, message, wParam, lParam);
}

void TApplication::activatePopup() {
    if (IsIconic(m_handle) || GetActiveWindow() != m_handle)
        return;
    auto takes = [this](HWND window) {
        return window != nullptr && window != m_handle && IsWindow(window) &&
               IsWindowVisible(window) && IsWindowEnabled(window);
    };
    // The system's own record of it, which hiding the popups on minimising may clear (wine's
    // does); then the form last active, a modal one while it is up; then the main form.
    for (HWND window : {GetLastActivePopup(m_handle), t_lastActiveForm,
                        m_mainForm != nullptr ? m_mainForm->Handle() : nullptr}) {
        if (takes(window)) {
            SetActiveWindow(window);
            return;
        }
    }
}

void noteActiveForm(HWND form) {
    t_lastActiveForm = form;
}

void dispatchMessage(MSG& message) {
    if (!handleTabKey(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    rethrowKeptException();
}

bool runMessagesUntil(const std::function<bool()>& done) {
    MSG message;
    while (!done()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        dispatchMessage(message);
    }
    return true;
}

void processMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        dispatchMessage(message);
    }
}

void keepException(std::exception_ptr error) {
    if (!t_keptException)
        t_keptException = std::move(error);
}

DisabledWindows::DisabledWindows(HWND except) {
    struct Search {
        HWND except;
        std::vector<HWND>* found;
    } search{except, &m_windows};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM lParam) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(lParam);
            if (window != search.except && IsWindowVisible(window) && IsWindowEnabled(window))
                search.found->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    for (HWND window : m_windows)
        EnableWindow(window, FALSE);
}

DisabledWindows::~DisabledWindows() {
    restore();
}

void DisabledWindows::restore() {
    for (HWND window : m_windows) {
        if (IsWindow(window))
            EnableWindow(window, TRUE);
    }
    m_windows.clear();
}

} // namespace korvane::winui
