/*
 * Implements the modal prompts over the owner window. The error box, the simple box and the folder
 * browser each save the previously active window, disable the program's other windows while they
 * run, and restore both in that order afterwards. Building the fatal error box's text needs no
 * window.
 */
#include "winui/prompts.h"

#include "support/error_display.h"
#include "winui/application.h"
#include "winui/message_box.h"
#include "winui/shown_text.h"
#include "winui/unit1_window.h"
#include "winui/window_basics.h"

namespace korvane::winui {
namespace {

constexpr const wchar_t* kApplicationErrorCaption = L"Application Error";

// The text of the box that ends the program when a window cannot be built.
std::string applicationErrorText(const std::string& className, const std::string& module,
                                 const std::string& message) {
    // Example: class X, module m and message "Disk full." give "Exception X in module m.\nDisk
    // full."
    return "Exception " + className + " in module " + module + ".\n" + message;
}

std::string moduleName() {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer size means the path was truncated, and a length of 0 means
    // failure; both give an empty name.
    const std::string full(path, length < sizeof path ? length : 0);
    const auto slash = full.find_last_of("\\/");
    // Only the file name after the last slash or backslash is kept.
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

} // namespace

void ModalPrompts::showError(const std::string& text) {
    const PreviousActiveWindow previous;
    // The box would disable only its owner, the application window: the forms too.
    DisabledWindows others;
    MessageBoxW(m_applicationWindow, shownText(text).c_str(), kApplicationTitleW,
                MB_OK | MB_ICONSTOP);
    others.restore();
    previous.activate();
}

void ModalPrompts::showMessage(const std::string& text) {
    showSimpleMessageBox(m_instance, m_applicationWindow, text);
}

std::optional<std::string> ModalPrompts::browseForFolder(const std::string& title) {
    const PreviousActiveWindow previous;
    DisabledWindows others;
    // Restore is declared last, so it runs first on the way out, even when BrowseForFolder throws
    // FolderRefused, while previous and others are still alive.
    struct Restore {
        const PreviousActiveWindow& previous;
        DisabledWindows& others;
        ~Restore() {
            others.restore();
            previous.activate();
        }
    } restore{previous, others};
    // Over the window it was opened from: the main window.
    return BrowseForFolder(m_applicationWindow, previous.window(), title);
}

void showException(Prompts& prompts, const std::exception& error) {
    prompts.showError(errorDisplayText(error.what()));
}

void showApplicationError(const std::exception& error) {
    // With no owner, MB_TASKMODAL disables the thread's top-level windows while the box is up.
    MessageBoxW(nullptr,
                shownText(applicationErrorText(exceptionClassName(error), moduleName(),
                                               errorDisplayText(error.what())))
                    .c_str(),
                kApplicationErrorCaption, MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

} // namespace korvane::winui
