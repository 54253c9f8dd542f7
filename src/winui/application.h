#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <vector>

namespace korvane::winui {

// The application title: the caption of both boxes and the program's name on the task bar.
inline constexpr const char* kApplicationTitle = "Korvane";
inline constexpr const wchar_t* kApplicationTitleW = L"Korvane";

class TForm;

// The application object. Its window is an invisible top-level window, titled with the
// application title and carrying MAINICON, that owns every form and box of the program: the
// forms are tool windows, which the task bar does not list, so this window is the program's
// button there. Needs COM on this thread for the shell's folder browser, and starts it.
class TApplication {
public:
    explicit TApplication(HINSTANCE instance);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    HINSTANCE instance() const { return m_instance; }
    // The application window.
    HWND Handle() const { return m_handle; }

    // Shows the main form and runs the message loop until the main form is closed.
    void Run(TForm& mainForm);

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // While the application window is the active one, a form becomes it: the one a modal
    // showing keeps enabled, or the one last active, or the main form.
    void activatePopup();

    HINSTANCE m_instance;
    HWND m_handle = nullptr;
    TForm* m_mainForm = nullptr;
    bool m_comStarted = false;
};

// One message through the keys the forms handle themselves (Tab between their controls),
// then to its window. An exception that left a window procedure is thrown again here.
void dispatchMessage(MSG& message);
// Handles messages until done() answers true, waiting while there are none. WM_QUIT ends it
// too and is posted again, so that the loop outside ends as well; then it answers false.
bool runMessagesUntil(const std::function<bool()>& done);
// Handles every message that is waiting, then returns.
void processMessages();

// A form was activated: the one the application window hands the activation to when it is
// restored from the task bar.
void noteActiveForm(HWND form);

// Keeps an exception that left a window procedure until the message loop can throw it again:
// it must not unwind through the system's frames.
void keepException(std::exception_ptr error);

// While it lives, the thread's other visible, enabled top-level windows take no input: the
// scope of a modal window.
class DisabledWindows {
public:
    explicit DisabledWindows(HWND except = nullptr);
    ~DisabledWindows();
    DisabledWindows(const DisabledWindows&) = delete;
    DisabledWindows& operator=(const DisabledWindows&) = delete;

    // Enables them again now: before a modal window hides, so that the activation goes back to
    // one of them rather than to another program.
    void restore();

private:
    std::vector<HWND> m_windows;
};

} // namespace korvane::winui
