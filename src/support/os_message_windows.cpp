// The system's messages on Windows: FormatMessage's texts, in the ANSI code page.
#include "support/os_message.h"

#include "support/windows_text.h"

#include <windows.h>

namespace korvane {

std::string lockFailureMessage(int errorNumber) {
    // The share mode keeps other writers out, and the system words that failure itself.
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
