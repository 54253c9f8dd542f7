#include "message_box.h"

#include "application.h"
#include "gdi.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korvane::winui {
namespace {

constexpr const char* kOkCaption = "OK";

struct BoxState {
    HWND ok = nullptr;
    bool done = false;
};

LRESULT CALLBACK boxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(
                              reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state != nullptr) {
        switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED)
                state->done = true;
            return 0;
        case WM_CLOSE:
            state->done = true;
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && state->ok != nullptr) {
                SetFocus(state->ok);
                return 0;
            }
            break;
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void registerBoxClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &boxProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kMessageBoxClass;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("Cannot register the window class TMessageBox");
}

void copyToClipboard(HWND owner, const std::string& text) {
    if (!OpenClipboard(owner))
        return;
    EmptyClipboard();
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
        GlobalUnlock(memory);
        if (SetClipboardData(CF_TEXT, memory) == nullptr)
            GlobalFree(memory);
    }
    CloseClipboard();
}

// Destroys the box however the loop ends.
struct WindowGuard {
    HWND window;
    ~WindowGuard() { DestroyWindow(window); }
};

} // namespace

std::string messageBoxClipboardText(const std::string& caption, const std::string& text,
                                    const std::string& button) {
    const std::string line = std::string(27, '-') + "\r\n";
    return line + caption + "\r\n" + line + text + "\r\n" + line + button + "\r\n" + line;
}

void showSimpleMessageBox(HINSTANCE instance, HWND owner, const std::string& text) {
    registerBoxClass(instance);

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    const GdiObject<HFONT> font(CreateFontIndirectW(&metrics.lfMessageFont));

    // Margins and the button in dialog units of the message font, as the system's boxes have.
    HDC screen = GetDC(nullptr);
    TEXTMETRICW textMetrics{};
    SIZE alphabet{};
    RECT textRect{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
    constexpr UINT kTextFormat =
        DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX;
    {
        SelectedObject selected(screen, font.get());
        GetTextMetricsW(screen, &textMetrics);
        GetTextExtentPoint32W(screen, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52,
                              &alphabet);
        DrawTextA(screen, text.c_str(), -1, &textRect, DT_CALCRECT | kTextFormat);
    }
    ReleaseDC(nullptr, screen);
    const int unitX = (alphabet.cx / 26 + 1) / 2;
    const int unitY = textMetrics.tmHeight;
    const int marginX = MulDiv(8, unitX, 4);
    const int marginY = MulDiv(8, unitY, 8);
    const int buttonWidth = MulDiv(50, unitX, 4);
    const int buttonHeight = MulDiv(14, unitY, 8);
    const int textWidth = std::min<int>(textRect.right, GetSystemMetrics(SM_CXSCREEN) / 2);
    const int textHeight = std::max<int>(textRect.bottom, textMetrics.tmHeight);
    const int clientWidth = std::max(textWidth, buttonWidth) + 2 * marginX;
    const int buttonTop = marginY + textHeight + marginY;
    const int clientHeight = buttonTop + buttonHeight + marginY;

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_DLGMODALFRAME;
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;

    HWND active = GetActiveWindow();
    DisabledWindows others;
    BoxState state;
    HWND box = CreateWindowExW(exStyle, kMessageBoxClass, nullptr, style,
                               (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, owner,
                               nullptr, instance, &state);
    if (box == nullptr)
        throw std::runtime_error("Cannot create the message box");
    WindowGuard guard{box};
    SetWindowTextA(box, kApplicationTitle);
    HWND label = CreateWindowExA(
        0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
        marginX, marginY, textWidth, textHeight, box,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessageTextId)), instance, nullptr);
    state.ok = CreateWindowExA(0, "BUTTON", kOkCaption,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                               (clientWidth - buttonWidth) / 2, buttonTop, buttonWidth,
                               buttonHeight, box, reinterpret_cast<HMENU>(IDOK), instance, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    SendMessageW(state.ok, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    ShowWindow(box, SW_SHOW);
    UpdateWindow(box);

    MSG message;
    while (!state.done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (message.message == WM_KEYDOWN && (message.hwnd == box || IsChild(box, message.hwnd))) {
            if (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE) {
                state.done = true;
                continue;
            }
            if (message.wParam == 'C' && GetKeyState(VK_CONTROL) < 0) {
                copyToClipboard(box, messageBoxClipboardText(kApplicationTitle, text, kOkCaption));
                continue;
            }
        }
        dispatchMessage(message);
    }
    others.restore();
    ShowWindow(box, SW_HIDE);
    if (active != nullptr && IsWindow(active) && IsWindowVisible(active))
        SetActiveWindow(active);
}

} // namespace korvane::winui
