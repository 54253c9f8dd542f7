/*
 * Shows a modal box that has its own window class, made of a static label and one OK button.
 * showSimpleMessageBox converts the bytes to wide text and measures a layout in the system's
 * message font. It then creates the popup centred on the screen, fills it, and spins runBox until
 * BoxState::done is set. The window procedure sets done for an OK click or WM_CLOSE, and runBox
 * sets it for Enter or Esc. BoxState is shared by both: the procedure reaches it through the
 * pointer passed at creation. The program's other windows stay disabled while the loop runs, and
 * WindowGuard destroys the box on every way out, exceptions included.
 */
#include "winui/message_box.h"

#include "winui/application.h"
#include "winui/gdi.h"
#include "winui/shown_text.h"
#include "winui/window_basics.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korvane::winui {
namespace {

constexpr wchar_t kMessageBoxClass[] = L"TMessageBox";
constexpr const wchar_t* kOkCaption = L"OK";
constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX;
constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kBoxExStyle = WS_EX_DLGMODALFRAME;

// Shared between boxProc and runBox; lives on showSimpleMessageBox's stack for as long as the
// window exists.
struct BoxState {
    HWND ok = nullptr;
    bool done = false;
};

LRESULT CALLBACK boxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // When createdFor yields no state, every message goes straight to DefWindowProcW.
    if (auto* state = createdFor<BoxState>(window, message, lParam)) {
        switch (message) {
        case WM_COMMAND:
            // Only a click on the IDOK button ends the box; every other command is swallowed with
            // 0.
            if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED)
                state->done = true;
            return 0;
        case WM_CLOSE:
            state->done = true;
            return 0;
        case WM_ACTIVATE:
            // Focus returns to OK on each activation, so its keydowns reach runBox as a child's.
            // ok is still null before fillBox runs, and then the default handling applies.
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
    WNDCLASSEXW boxClass = windowClass(instance, kMessageBoxClass, &boxProc);
    // The Win32 convention for a system-colour class brush is the colour index plus one.
    boxClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    registerWindowClass(boxClass, "Cannot register the window class TMessageBox");
}

// As wide text: the system gives it to whoever asks in 8 bits too.
void copyToClipboard(HWND owner, const std::wstring& text) {
    // When another window holds the clipboard, nothing is copied and nothing is reported.
    if (!OpenClipboard(owner))
        return;
    EmptyClipboard();
    // The count includes the terminating null: "OK" needs (2 + 1) × 2 = 6 bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        // On success the clipboard owns the memory; it is freed here only when the handover fails.
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr)
            GlobalFree(memory);
    }
    CloseClipboard();
}

// Destroys the box however the loop ends.
struct WindowGuard {
    HWND window;
    ~WindowGuard() { DestroyWindow(window); }
};

// What Ctrl+C puts on the clipboard: caption, text and button caption between dashed lines.
std::wstring clipboardText(const std::wstring& caption, const std::wstring& text,
                           const std::wstring& button) {
    // Each separator is 27 dashes followed by CRLF, the line ending the clipboard text uses
    // throughout.
    const std::wstring line = std::wstring(27, L'-') + L"\r\n";
    return line + caption + L"\r\n" + line + text + L"\r\n" + line + button + L"\r\n" + line;
}

// The font of the system's message boxes, held by GdiObject for the box's lifetime.
GdiObject<HFONT> messageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return GdiObject<HFONT>(CreateFontIndirectW(&metrics.lfMessageFont));
}

// Where the text and the button go, in client pixels.
struct BoxLayout {
    int marginX;
    int marginY;
    int textWidth;
    int textHeight;
    int buttonWidth;
    int buttonHeight;
    // Equals marginY + textHeight + marginY, which leaves one margin above the text and one
    // between the text and the button.
    int buttonTop;
    int clientWidth;
    int clientHeight;
};

// Margins and the button in dialog units of the message font, as the system's boxes have.
BoxLayout layOut(HFONT font, const std::wstring& text) {
    // A screen DC is used only for measuring; the font is selected into it within the inner block.
    HDC screen = GetDC(nullptr);
    TEXTMETRICW textMetrics{};
    SIZE alphabet{};
    // The width limit is half the screen. DT_CALCRECT keeps this width while wrapping and grows
    // bottom, but it can widen right for a word too long to break.
    RECT textRect{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
    {
        // The selection ends with this block, so the font is deselected before the DC is released.
        SelectedObject selected(screen, font);
        GetTextMetricsW(screen, &textMetrics);
        GetTextExtentPoint32W(screen, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52,
                              &alphabet);
        DrawTextW(screen, text.c_str(), -1, &textRect, DT_CALCRECT | kTextFormat);
    }
    ReleaseDC(nullptr, screen);
    // The alphabet's width divided by 26 is twice the average character width, so this rounds half
    // of it. For example, cx 364 gives 364 / 26 = 14, then (14 + 1) / 2 = 7.
    const int unitX = (alphabet.cx / 26 + 1) / 2;
    const int unitY = textMetrics.tmHeight;
    BoxLayout layout{};
    // One horizontal dialog unit is unitX / 4 pixels and one vertical unit is unitY / 8. With
    // unitX 7 the margin is MulDiv(8, 7, 4) = 14 and the button is MulDiv(50, 7, 4) = 88 wide.
    layout.marginX = MulDiv(8, unitX, 4);
    layout.marginY = MulDiv(8, unitY, 8);
    layout.buttonWidth = MulDiv(50, unitX, 4);
    layout.buttonHeight = MulDiv(14, unitY, 8);
    // Clamps a wide unbreakable word back to the half-screen limit.
    layout.textWidth = std::min<int>(textRect.right, GetSystemMetrics(SM_CXSCREEN) / 2);
    // An empty text still gets one line's height.
    layout.textHeight = std::max<int>(textRect.bottom, textMetrics.tmHeight);
    // Example: text 300, button 88 and margin 14 give 300 + 28 = 328.
    layout.clientWidth = std::max(layout.textWidth, layout.buttonWidth) + 2 * layout.marginX;
    layout.buttonTop = layout.marginY + layout.textHeight + layout.marginY;
    layout.clientHeight = layout.buttonTop + layout.buttonHeight + layout.marginY;
    return layout;
}

// The box's window, centred on the screen, without its controls.
HWND createBox(HINSTANCE instance, HWND owner, const BoxLayout& layout, BoxState& state) {
    RECT frame{0, 0, layout.clientWidth, layout.clientHeight};
    // Grows the client rectangle by the caption and the dialog frame, so the client area gets
    // exactly the laid-out size.
    AdjustWindowRectEx(&frame, kBoxStyle, FALSE, kBoxExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const POINT where = centredOnScreen(width, height);
    // &state is the creation parameter boxProc reads. The caption is set later by fillBox.
    HWND box = CreateWindowExW(kBoxExStyle, kMessageBoxClass, nullptr, kBoxStyle, where.x, where.y,
                               width, height, owner, nullptr, instance, &state);
    if (box == nullptr)
        throw std::runtime_error("Cannot create the message box");
    return box;
}

// The caption, the text and the "OK" button, in the message font.
void fillBox(HWND box, HINSTANCE instance, const BoxLayout& layout, const std::wstring& text,
             HFONT font, BoxState& state) {
    SetWindowTextW(box, kApplicationTitleW);
    // The label gets the measured rectangle exactly. SS_EDITCONTROL wraps as DT_EDITCONTROL did in
    // layOut, so the text breaks at the same places.
    HWND label = CreateWindowExW(
        0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
        layout.marginX, layout.marginY, layout.textWidth, layout.textHeight, box,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessageTextId)), instance, nullptr);
    // Centred horizontally: (328 − 88) / 2 = 120. The handle is stored so WM_ACTIVATE can focus
    // it.
    state.ok = CreateWindowExW(
        0, L"BUTTON", kOkCaption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
        (layout.clientWidth - layout.buttonWidth) / 2, layout.buttonTop, layout.buttonWidth,
        layout.buttonHeight, box, reinterpret_cast<HMENU>(IDOK), instance, nullptr);
    // FALSE skips the redraw; the box is shown only afterwards.
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(state.ok, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// The box's own message loop: Enter and Esc close it as "OK" does, Ctrl+C copies it.
void runBox(HWND box, BoxState& state, const std::wstring& text) {
    MSG message;
    // done can be set by boxProc during dispatch or by the key checks below.
    while (!state.done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // On WM_QUIT (0) or an error (−1), the quit is posted again so the outer loop ends too;
        // the box is destroyed by its guard.
        if (got == 0 || got == -1) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        // Keydowns for the box or its children are handled before dispatch, so Enter and Esc never
        // reach the button itself.
        if (message.message == WM_KEYDOWN && (message.hwnd == box || IsChild(box, message.hwnd))) {
            if (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE) {
                state.done = true;
                continue;
            }
            // A negative GetKeyState means Ctrl was down when this message was queued.
            if (message.wParam == 'C' && GetKeyState(VK_CONTROL) < 0) {
                copyToClipboard(box, clipboardText(kApplicationTitleW, text, kOkCaption));
                continue;
            }
        }
        dispatchMessage(message);
    }
}

} // namespace

// Registers the class on every call before building anything from the text.
void showSimpleMessageBox(HINSTANCE instance, HWND owner, const std::string& bytes) {
    registerBoxClass(instance);
    const std::wstring text = shownText(bytes);
    const GdiObject<HFONT> font = messageFont();
    const BoxLayout layout = layOut(font.get(), text);

    // The active window is captured before the box exists, so previous.activate() can return to
    // it.
    const PreviousActiveWindow previous;
    DisabledWindows others;
    BoxState state;
    HWND box = createBox(instance, owner, layout, state);
    // Declared after state, so the window is destroyed before the state its procedure points to.
    WindowGuard guard{box};
    fillBox(box, instance, layout, text, font.get(), state);
    ShowWindow(box, SW_SHOW);
    UpdateWindow(box);
    runBox(box, state, text);
    // The others are re-enabled while the box is still visible, so when it is hidden the
    // activation has an enabled window of the program to land on.
    others.restore();
    ShowWindow(box, SW_HIDE);
    previous.activate();
}

} // namespace korvane::winui
