#pragma once

#include <QElapsedTimer>
#include <QObject>

class QEvent;

namespace korvane::ui {

// Thrown from inside a handler's work when the window was asked to close meanwhile: it ends
// the work, with the routines' own clean-up on the way out, and then the program. Not a
// std::exception, so no routine's handling of failures takes it for one.
struct CloseRequested {};

// Keeps the program's windows alive while a handler works on the one thread. From the work's
// progress reports and waits, the waiting paint and window-system events are handled at most
// every kInterval; mouse and key events that came meanwhile are dropped, not queued.
class BusyPump : public QObject {
public:
    static constexpr int kInterval = 50; // milliseconds

    // Handles what is waiting, once kInterval has passed since the last time. Throws
    // CloseRequested once a close was asked for.
    void keepAlive();
    // Handles what is waiting now, the input among it dropped: at the end of a handler, so
    // nothing made during it is replayed afterwards.
    void drain();

    void requestClose() { m_closeRequested = true; }
    bool closeRequested() const { return m_closeRequested; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pump();

    QElapsedTimer m_sinceLast;
    bool m_pumping = false;
    bool m_closeRequested = false;
};

} // namespace korvane::ui
