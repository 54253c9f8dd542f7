/*
 * Runs Qt's event loop briefly from inside long work on the UI thread, at most once per interval.
 * A temporary application-wide filter swallows user input during that run. A close request is
 * turned into a thrown CloseRequested before and after each run.
 */
#include "ui/busy_pump.h"

#include <QCoreApplication>
#include <QEvent>

namespace korvane::ui {
namespace {

// A key, a button, a move, a wheel, a touch.
bool isUserInput(const QEvent& event) {
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

} // namespace

void BusyPump::keepAlive() {
    if (m_closeRequested)
        throw CloseRequested{};
    // A timer that is not yet valid means nothing has been pumped, so the first call always pumps.
    if (m_sinceLast.isValid() && m_sinceLast.elapsed() < kInterval)
        return;
    pump();
    // Checked a second time, because the events just handled may include the close request.
    if (m_closeRequested)
        throw CloseRequested{};
}

void BusyPump::drain() {
    pump();
}

void BusyPump::pump() {
    QCoreApplication* application = QCoreApplication::instance();
    // m_pumping keeps a handler that is reached from processEvents from pumping again inside
    // itself. Without an application there is no loop to run.
    if (application == nullptr || m_pumping)
        return;
    m_pumping = true;
    // Only while pumping: the modal boxes a handler shows take their input as usual.
    application->installEventFilter(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    application->removeEventFilter(this);
    m_pumping = false;
    m_sinceLast.start();
}

// Returning true swallows the event for every object while the filter is installed.
bool BusyPump::eventFilter(QObject*, QEvent* event) {
    return isUserInput(*event);
}

} // namespace korvane::ui
