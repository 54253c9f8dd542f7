// The system's messages on POSIX: strerror's texts.
#include "support/os_message.h"

#include <cerrno>
#include <cstring>

namespace korvane {

namespace {

// Windows' wording for a sharing violation reads better than EWOULDBLOCK's.
constexpr const char* kFileInUse =
    "The process cannot access the file because it is being used by another process";

} // namespace

std::string lockFailureMessage(int errorNumber) {
    if (errorNumber == EWOULDBLOCK || errorNumber == EAGAIN)
        return kFileInUse;
    return osMessage(errorNumber);
}

std::string errnoMessage(int errnoValue) {
    return osMessage(errnoValue);
}

void noteSystemError(int, int) {}

int notedSystemError(int) {
    return 0;
}

int diskFullError() {
    return ENOSPC;
}

std::string osMessage(int errorNumber) {
    std::string text = std::strerror(errorNumber);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace korvane
