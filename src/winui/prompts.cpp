#include "prompts.h"

#include "application.h"
#include "message_box.h"
#include "support/error_display.h"
#include "unit1_window.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace korvane::winui {
namespace {

// Restores the window that was active before a modal box, once the box is gone.
class ActiveWindowKeeper {
public:
    ActiveWindowKeeper() : m_active(GetActiveWindow()) {}
    ~ActiveWindowKeeper() {
        if (m_active != nullptr && IsWindow(m_active) && IsWindowVisible(m_active))
            SetActiveWindow(m_active);
    }
    ActiveWindowKeeper(const ActiveWindowKeeper&) = delete;
    ActiveWindowKeeper& operator=(const ActiveWindowKeeper&) = delete;

private:
    HWND m_active;
};

constexpr const char* kApplicationErrorCaption = "Application Error";

std::string className(const std::exception& error) {
    const char* name = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

std::string moduleName() {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string full(path, length < sizeof path ? length : 0);
    const auto slash = full.find_last_of("\\/");
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

} // namespace

void ModalPrompts::showError(const std::string& text) {
    ActiveWindowKeeper keeper;
    // The box would disable only its owner, the application window: the forms too.
    DisabledWindows others;
    MessageBoxA(m_applicationWindow, text.c_str(), kApplicationTitle, MB_OK | MB_ICONSTOP);
}

void ModalPrompts::showMessage(const std::string& text) {
    showSimpleMessageBox(m_instance, m_applicationWindow, text);
}

std::optional<std::string> ModalPrompts::browseForFolder(const std::string& title) {
    ActiveWindowKeeper keeper;
    DisabledWindows others;
    return BrowseForFolder(m_applicationWindow, title);
}

void showException(Prompts& prompts, const std::exception& error) {
    prompts.showError(errorDisplayText(error.what()));
}

std::string applicationErrorText(const std::string& className, const std::string& module,
                                 const std::string& message) {
    return "Exception " + className + " in module " + module + ".\n" + message;
}

void showApplicationError(const std::exception& error) {
    MessageBoxA(nullptr,
                applicationErrorText(className(error), moduleName(), errorDisplayText(error.what()))
                    .c_str(),
                kApplicationErrorCaption, MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

} // namespace korvane::winui
