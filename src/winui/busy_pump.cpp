/*
 * Implements the busy pump: keepAlive, called from a handler's work, throws CloseRequested once a
 * close was asked for and otherwise empties the thread's queue at most every kInterval,
 * dispatching everything but the user's input that isDroppedInput picks out. drain empties the
 * queue at once. A flag keeps a message dispatched during a pump from starting another pump inside
 * it.
 */
#include "winui/busy_pump.h"

#include "winui/application.h"

namespace korvane::winui {

bool isDroppedInput(const MSG& message) {
    const UINT id = message.message;
    if (id >= WM_KEYFIRST && id <= WM_KEYLAST) {
        // Alt+F4 is the system's close request, not input for the window.
        const bool altF4 = (id == WM_SYSKEYDOWN || id == WM_SYSKEYUP) && message.wParam == VK_F4;
        return !altF4;
    }
    if (id >= WM_MOUSEFIRST && id <= WM_MOUSELAST)
        return true;
    if ((id >= WM_NCMOUSEMOVE && id <= WM_NCMBUTTONDBLCLK) || id == WM_NCXBUTTONDOWN ||
        id == WM_NCXBUTTONUP || id == WM_NCXBUTTONDBLCLK) {
        // The frame's close box still closes; dragging, sizing and the system menu wait.
        const bool closeBox =
            (id == WM_NCLBUTTONDOWN || id == WM_NCLBUTTONUP) && message.wParam == HTCLOSE;
        return !closeBox;
    }
    return id == WM_MOUSEHOVER || id == WM_MOUSELEAVE || id == WM_NCMOUSEHOVER ||
           id == WM_NCMOUSELEAVE || id == WM_CONTEXTMENU;
}

void BusyPump::keepAlive() {
    if (m_closeRequested)
        throw CloseRequested{};
    // For example, with the last pump at tick 1000, a call at 1030 handles nothing (30 < 50),
    // while a call at 1050 empties the queue.
    if (m_pumped && GetTickCount64() - m_lastPump < kInterval)
        return;
    pump();
    // A message handled during this pump may have asked for the close, so the flag is checked
    // again and the work ends now rather than at the next report.
    if (m_closeRequested)
        throw CloseRequested{};
}

void BusyPump::drain() {
    pump();
}

void BusyPump::pump() {
    if (m_pumping)
        return;
    m_pumping = true;
    struct Done {
        bool& pumping;
        ~Done() { pumping = false; }
    } done{m_pumping};
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (!isDroppedInput(message))
            dispatchMessage(message);
    }
    m_lastPump = GetTickCount64();
    m_pumped = true;
}

} // namespace korvane::winui
