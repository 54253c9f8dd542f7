#pragma once

#include <windows.h>

#include <exception>
#include <optional>
#include <string>

namespace korvane::winui {

// The modal boxes and the folder browser. The program shows the real ones; tests answer them
// in advance, so no test waits on a modal window. Texts are the routines' 8-bit bytes; the real
// boxes show them by shownText's rule.
class Prompts {
public:
    virtual ~Prompts() = default;
    // The application's error display; text is the error's message as it is to be shown.
    virtual void showError(const std::string& text) = 0;
    // The simple message box.
    virtual void showMessage(const std::string& text) = 0;
    // The folder browser: the chosen folder's path, or nothing.
    virtual std::optional<std::string> browseForFolder(const std::string& title) = 0;
};

// The real ones, owned by the application window.
class ModalPrompts final : public Prompts {
public:
    ModalPrompts(HINSTANCE instance, HWND applicationWindow)
        : m_instance(instance), m_applicationWindow(applicationWindow) {}

    // The system's message box with the stop icon and one OK, captioned with the application
    // title.
    void showError(const std::string& text) override;
    void showMessage(const std::string& text) override;
    std::optional<std::string> browseForFolder(const std::string& title) override;

private:
    HINSTANCE m_instance;
    HWND m_applicationWindow;
};

// Shows an error that left a handler: its message by the full-stop rule.
void showException(Prompts& prompts, const std::exception& error);

// Shows the box that ends the program when a window cannot be built: "Application Error", the
// stop icon, one OK.
void showApplicationError(const std::exception& error);

} // namespace korvane::winui
