// The system's messages on Windows: FormatMessage's texts, in the ANSI code page.
#include "support/os_message.h"

#include "support/windows_text.h"

#include <cstring>
#include <windows.h>

namespace korvane {

namespace {

struct NotedError {
    int errnoValue = 0;
    int systemError = 0;
};
thread_local NotedError noted;

std::string trimmed(std::string text) {
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

void noteSystemError(int errnoValue, int systemError) {
    noted = {errnoValue, systemError};
}

int notedSystemError(int errnoValue) {
    return noted.errnoValue == errnoValue ? noted.systemError : 0;
}

std::string errnoMessage(int errnoValue) {
    if (noted.errnoValue == errnoValue && noted.systemError != 0)
        return osMessage(noted.systemError);
    return trimmed(std::strerror(errnoValue));
}

std::string lockFailureMessage(int errorNumber) {
    // The share mode keeps other writers out, and the system words that failure itself.
    if (noted.errnoValue == errorNumber && noted.systemError != 0)
        return osMessage(noted.systemError);
    return osMessage(errorNumber);
}

int diskFullError() {
    return ERROR_DISK_FULL;
}

std::string osMessage(int errorNumber) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(errorNumber), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
        nullptr);
    // A number the system has no text for gives an empty reason.
    std::string text = length > 0 ? windows::ansiFromWide({buffer, length}) : std::string();
    ::LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace korvane
