/*
 * TForm creates a popup tool window sized from its 96-dpi client size, keeps a pointer to itself
 * in a window property, and routes messages through windowProc to the virtual WndProc. Graphic
 * controls are painted into an off-screen bitmap that is then copied to the screen, and presses on
 * speed buttons are followed with mouse capture until release. The DPI is read once the window
 * exists; WM_DPICHANGED replaces the font, refits the frame and lays everything out again.
 * ShowModal runs a nested message loop that closeRequested ends. Derived forms call applyDpi once
 * their controls exist and destroyHandle in their own destructor.
 */
#include "winui/forms.h"

#include "winui/application.h"
#include "winui/dpi.h"
#include "winui/window_basics.h"

#include <stdexcept>
#include <utility>

namespace korvane::winui {
namespace {

// Name of the window property holding the form's this pointer.
constexpr wchar_t kFormProperty[] = L"Korvane.TForm";

// "MS Sans Serif" at 8 points: a character height of 11 pixels at 96 dots per inch.
constexpr int kFontHeight = 11;

// The negative height asks for a character height rather than a cell height; at 144 dpi,
// MulDiv(11, 144, 96) rounds 16.5 to 17, giving -17.
GdiObject<HFONT> createFormFont(UINT dpi) {
    return GdiObject<HFONT>(CreateFontW(-scaled(kFontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                        DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif"));
}

void registerFormClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW formClass = windowClass(instance, name, procedure);
    formClass.hIcon = LoadIconW(instance, L"MAINICON");
    formClass.hIconSm = static_cast<HICON>(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    // A system colour index plus one is the class-background form of a system brush.
    formClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    registerWindowClass(formClass, "Cannot register a window class");
}

} // namespace

TForm::TForm(HINSTANCE instance, HWND owner, const FormDescription& description)
    : m_designClient{description.clientWidth, description.clientHeight},
      m_style(WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN | (description.closeBox ? WS_SYSMENU : 0)),
      m_exStyle(WS_EX_TOOLWINDOW) {
    registerFormClass(instance, description.className, &TForm::windowProc);
    // m_dpi is still 96 here: the monitor is not known before the window exists.
    RECT frame = frameForDpi();
    // this is passed as the creation parameter so that windowProc can attach the form on
    // WM_NCCREATE, before CreateWindowExW returns.
    m_handle = CreateWindowExW(m_exStyle, description.className, nullptr, m_style, 0, 0,
                               frame.right - frame.left, frame.bottom - frame.top, owner, nullptr,
                               instance, this);
    if (m_handle == nullptr)
        throw std::runtime_error("Cannot create a window");
    // The monitor's DPI is known once the window is on one.
    m_dpi = dpiOf(m_handle);
    // At 96 dpi the frame just built already fits; otherwise it is resized in place, a null
    // top-left keeping the position.
    if (m_dpi != kDesignDpi)
        fitFrame(nullptr);
    // The font is made only once the real DPI is known; the children get it when the derived
    // constructor calls applyDpi.
    m_font = createFormFont(m_dpi);
    SetWindowTextA(m_handle, description.caption);
}

RECT TForm::frameForDpi() const {
    return frameAround({0, 0, scaled(m_designClient.cx, m_dpi), scaled(m_designClient.cy, m_dpi)},
                       m_style, m_exStyle, m_dpi);
}

void TForm::fitFrame(const POINT* topLeft) {
    // A null topLeft keeps the window where it is.
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (topLeft == nullptr ? SWP_NOMOVE : 0);
    const POINT at = topLeft != nullptr ? *topLeft : POINT{0, 0};
    const SIZE wanted{scaled(m_designClient.cx, m_dpi), scaled(m_designClient.cy, m_dpi)};
    const RECT frame = frameForDpi();
    SetWindowPos(m_handle, nullptr, at.x, at.y, frame.right - frame.left, frame.bottom - frame.top,
                 flags);
    RECT client;
    GetClientRect(m_handle, &client);
    // Done when the system's frame matched the one it answered for this DPI.
    if (client.right == wanted.cx && client.bottom == wanted.cy)
        return;
    RECT window;
    GetWindowRect(m_handle, &window);
    // The frame grows or shrinks by the client's shortfall: wanted 300 wide but 296 obtained makes
    // the window 4 pixels wider.
    SetWindowPos(m_handle, nullptr, 0, 0, window.right - window.left + wanted.cx - client.right,
                 window.bottom - window.top + wanted.cy - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::addChildWindow(HWND child, RECT design) {
    m_childWindows.push_back({child, design});
}

void TForm::applyDpi() {
    for (TGraphicControl* control : m_graphicControls)
        control->scale(m_dpi, m_font.get());
    // Each child gets its scaled bounds and the font without a redraw; changeDpi invalidates the
    // whole form afterwards.
    for (const ChildWindow& child : m_childWindows) {
        const RECT where = scaled(child.design, m_dpi);
        SetWindowPos(child.window, nullptr, where.left, where.top, where.right - where.left,
                     where.bottom - where.top, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(child.window, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.get()), FALSE);
    }
    dpiApplied();
}

void TForm::changeDpi(UINT dpi, POINT topLeft) {
    // Set first: the font, fitFrame and applyDpi all read the new DPI.
    m_dpi = dpi;
    GdiObject<HFONT> font = createFormFont(dpi);
    // The children take the new font before the old one goes.
    for (const ChildWindow& child : m_childWindows)
        SendMessageW(child.window, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    // The move assignment deletes the old font only now, once no child still uses it.
    m_font = std::move(font);
    // Only the suggested top-left is used; the size is worked out again from the design client
    // size.
    fitFrame(&topLeft);
    applyDpi();
    InvalidateRect(m_handle, nullptr, TRUE);
}

TForm::~TForm() {
    // A derived destructor that already called destroyHandle leaves m_handle null, so the window
    // is not destroyed twice.
    destroyHandle();
}

void TForm::destroyHandle() {
    if (m_handle != nullptr) {
        DestroyWindow(m_handle);
        m_handle = nullptr;
    }
}

TForm* TForm::fromHandle(HWND window) {
    // A window without the property, or one whose form has gone, yields null.
    return window != nullptr ? static_cast<TForm*>(GetPropW(window, kFormProperty)) : nullptr;
}

void TForm::Show() {
    // Only the first showing centres the form; later ones keep the place it was left at.
    if (!m_placed) {
        RECT frame;
        GetWindowRect(m_handle, &frame);
        const POINT where = centredOnScreen(frame.right - frame.left, frame.bottom - frame.top);
        SetWindowPos(m_handle, nullptr, where.x, where.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        m_placed = true;
    }
    ShowWindow(m_handle, SW_SHOW);
    UpdateWindow(m_handle);
}

void TForm::Hide() {
    ShowWindow(m_handle, SW_HIDE);
}

void TForm::ShowModal() {
    // The earlier active window is remembered before the others are disabled, and is activated
    // again only after they are enabled and the form hidden.
    const PreviousActiveWindow previous;
    DisabledWindows others(m_handle);
    m_modal = true;
    // Cleared first, so that an earlier modal showing's end does not end this one at once.
    m_modalEnded = false;
    Show();
    runMessagesUntil([this] { return m_modalEnded; });
    m_modal = false;
    others.restore();
    Hide();
    previous.activate();
}

void TForm::Close() {
    closeRequested();
}

void TForm::closeRequested() {
    // A modal form is not hidden here; ShowModal hides it after its loop returns.
    if (m_modal)
        m_modalEnded = true;
    else
        Hide();
}

void TForm::addGraphicControl(TGraphicControl& control) {
    m_graphicControls.push_back(&control);
}

void TForm::repaint(const TGraphicControl& control) {
    // No erase is asked for, since paint fills the area itself; UpdateWindow paints at once
    // instead of waiting for the queue.
    InvalidateRect(m_handle, &control.BoundsRect, FALSE);
    UpdateWindow(m_handle);
}

void TForm::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_handle, &ps);
    const RECT area = ps.rcPaint;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width > 0 && height > 0) {
        // Drawn off screen first, so that a pressed button does not flicker.
        MemoryDC buffer;
        // The bitmap covers only the invalid area, not the whole client.
        GdiObject<HBITMAP> bitmap(CreateCompatibleBitmap(dc, width, height));
        SelectedObject selectedBitmap(buffer.get(), bitmap.get());
        // The origin shift lets controls draw in client coordinates: with the area at (40, 20), a
        // control at (40, 20) lands at the bitmap's corner.
        SetViewportOrgEx(buffer.get(), -area.left, -area.top, nullptr);
        FillRect(buffer.get(), &area, GetSysColorBrush(COLOR_BTNFACE));
        {
            SelectedObject selectedFont(buffer.get(), m_font.get());
            for (const TGraphicControl* control : m_graphicControls) {
                RECT overlap;
                // Controls wholly outside the invalid area are not painted.
                if (IntersectRect(&overlap, &control->BoundsRect, &area))
                    control->Paint(buffer.get());
            }
        }
        // Reset so that the bitmap's corner is source (0, 0) for the copy.
        SetViewportOrgEx(buffer.get(), 0, 0, nullptr);
        BitBlt(dc, area.left, area.top, width, height, buffer.get(), 0, 0, SRCCOPY);
    }
    EndPaint(m_handle, &ps);
}

TSpeedButton* TForm::speedButtonAt(POINT point) const {
    // The last painted is the one on top.
    for (auto it = m_graphicControls.rbegin(); it != m_graphicControls.rend(); ++it) {
        if (PtInRect(&(*it)->BoundsRect, point))
            return dynamic_cast<TSpeedButton*>(*it);
    }
    return nullptr;
}

void TForm::pressMouse(POINT point) {
    TSpeedButton* button = speedButtonAt(point);
    if (button == nullptr)
        return;
    m_pressed = button;
    button->Down = true;
    // Capture keeps mouse moves and the release coming when the pointer leaves the form.
    SetCapture(m_handle);
    repaint(*button);
}

void TForm::moveMouse(POINT point) {
    if (m_pressed == nullptr)
        return;
    const bool inside = PtInRect(&m_pressed->BoundsRect, point) != FALSE;
    // Down follows whether the pointer is over the button; it is redrawn only when that changes.
    if (inside != m_pressed->Down) {
        m_pressed->Down = inside;
        repaint(*m_pressed);
    }
}

void TForm::releaseMouse(POINT point) {
    // m_pressed is cleared before ReleaseCapture, so the WM_CAPTURECHANGED it causes finds nothing
    // pressed.
    TSpeedButton* button = std::exchange(m_pressed, nullptr);
    if (button == nullptr)
        return;
    const bool clicked = PtInRect(&button->BoundsRect, point) != FALSE;
    button->Down = false;
    ReleaseCapture();
    // Raised again before the click's work, which may take long.
    repaint(*button);
    // A release outside the button is no click.
    if (clicked && button->OnClick)
        button->OnClick();
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        paint();
        return 0;
    case WM_ERASEBKGND:
        return 1; // the paint fills the whole area itself
    case WM_LBUTTONDOWN:
        pressMouse(mousePoint(lParam));
        return 0;
    case WM_MOUSEMOVE:
        moveMouse(mousePoint(lParam));
        return 0;
    case WM_LBUTTONUP:
        releaseMouse(mousePoint(lParam));
        return 0;
    case WM_CAPTURECHANGED:
        // Capture taken by another window cancels the press without a click.
        if (m_pressed != nullptr && reinterpret_cast<HWND>(lParam) != m_handle) {
            TSpeedButton* button = std::exchange(m_pressed, nullptr);
            button->Down = false;
            repaint(*button);
        }
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            // On deactivation the focused child is remembered for the next activation.
            HWND focus = GetFocus();
            if (IsChild(m_handle, focus))
                m_lastFocus = focus;
        } else if (HIWORD(wParam) == 0) {
            noteActiveForm(m_handle);
            // The control that had the focus when the form was left gets it back; at first
            // the first tab stop.
            HWND target = m_lastFocus != nullptr && IsWindow(m_lastFocus) &&
                                  IsWindowVisible(m_lastFocus) && IsWindowEnabled(m_lastFocus)
                              ? m_lastFocus
                              : GetNextDlgTabItem(m_handle, nullptr, FALSE);
            if (target != nullptr && IsChild(m_handle, target)) {
                SetFocus(target);
                // Answering 0 keeps DefWindowProcW from setting the focus itself.
                return 0;
            }
        }
        break;
    case WM_CLOSE:
        closeRequested();
        return 0;
    case WM_DPICHANGED: {
        // Anyone may send it: a DPI no screen has, or no rectangle, changes nothing.
        const UINT dpi = LOWORD(wParam);
        // Accepted DPIs run from 24 to 1536.
        if (lParam == 0 || dpi < kDesignDpi / 4 || dpi > kDesignDpi * 16)
            return 0;
        const auto& suggested = *reinterpret_cast<const RECT*>(lParam);
        changeDpi(dpi, {suggested.left, suggested.top});
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(m_handle, message, wParam, lParam);
}

LRESULT CALLBACK TForm::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages before WM_NCCREATE find no property and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* form =
            static_cast<TForm*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->m_handle = window;
        SetPropW(window, kFormProperty, form);
    }
    TForm* form = fromHandle(window);
    if (form == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // After the property goes, fromHandle no longer finds the form.
    if (message == WM_NCDESTROY) {
        RemovePropW(window, kFormProperty);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    try {
        return form->WndProc(message, wParam, lParam);
    } catch (...) {
        // Exceptions do not leave the window procedure: they are handed to keepException and the
        // message answered with 0.
        keepException(std::current_exception());
        return 0;
    }
}

} // namespace korvane::winui
