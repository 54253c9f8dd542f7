// The system's messages on Windows: FormatMessage's texts, in the ANSI code page.
#include "support/os_message.h"

#include "support/windows_text.h"

#include <cerrno>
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

// The system's error that says what a C library errno value says, for a failure that no system
// call of ours reported (a check of our own, a call of the C runtime); 0 for none.
DWORD systemErrorFor(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_DIRECTORY;
    case EISDIR: // what Windows answers when a folder is opened as a file
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EMFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSYS:
        return ERROR_NOT_SUPPORTED;
    case EWOULDBLOCK:
        return ERROR_SHARING_VIOLATION;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EILSEQ:
        return ERROR_NO_UNICODE_TRANSLATION;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case EIO:
        return ERROR_IO_DEVICE;
    default:
        return 0;
    }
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
    // The system's words for the same failure; the C library's only where it has none.
    if (const DWORD error = systemErrorFor(errnoValue); error != 0) {
        if (std::string text = osMessage(static_cast<int>(error)); !text.empty())
            return text;
    }
    return trimmed(std::strerror(errnoValue));
}

std::string lockFailureMessage(int errorNumber) {
    // The share mode keeps other writers out, and the system words that failure itself: the
    // error noted for the errno value a call set, or the system's own number.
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
