#pragma once

#include <windows.h>

#include <cstdint>

namespace korvane::winui {

// Thrown from inside a handler's work when the window was asked to close meanwhile: it ends
// the work, with the routines' own clean-up on the way out, and then the program. Not a
// std::exception, so no routine's handling of failures takes it for one.
struct CloseRequested {};

// Keeps the program's windows alive while a handler works on the one thread. From the work's
// progress reports and waits, the waiting messages are handled at most every kInterval: paint
// and the system's own, while mouse and key input that came meanwhile is dropped, not queued.
// Only the system's ways of closing a window (the close box, Alt+F4) get through, as a close
// request.
class BusyPump {
public:
    static constexpr std::uint64_t kInterval = 50; // milliseconds

    // Handles what is waiting, once kInterval has passed since the last time. Throws
    // CloseRequested once a close was asked for.
    void keepAlive();
    // Handles what is waiting now, the input among it dropped: at the end of a handler, so
    // nothing made during it is replayed afterwards.
    void drain();

    void requestClose() { m_closeRequested = true; }
    bool closeRequested() const { return m_closeRequested; }

private:
    void pump();

    std::uint64_t m_lastPump = 0;
    bool m_pumped = false;
    bool m_pumping = false;
    bool m_closeRequested = false;
};

// Whether the message is the user's input that a busy window drops: keys, mouse buttons, moves
// and wheels, in the client area or on the frame.
bool isDroppedInput(const MSG& message);

} // namespace korvane::winui
