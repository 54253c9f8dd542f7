#pragma once

#include <string>

namespace korvane {

// The operating system's text for one of its error numbers (errno on POSIX, GetLastError() on
// Windows), with trailing blanks, line breaks and full stops cut off. os_message_posix.cpp and
// os_message_windows.cpp hold the two systems' forms.
std::string osMessage(int errorNumber);
// The reason for a failed lock on a file: Windows' wording for a sharing violation when
// another process holds the file, osMessage otherwise.
std::string lockFailureMessage(int errorNumber);
// The text for an errno value that a C library call set: osMessage on POSIX. On Windows, where
// the archive's file calls set errno from a system error, the system's text for that error
// (noteSystemError), otherwise the C library's text.
std::string errnoMessage(int errnoValue);
// Windows: the system's error behind the errno value a call is about to set. POSIX: nothing.
void noteSystemError(int errnoValue, int systemError);
// The system's error noted on this thread for the errno value, 0 when none (always on POSIX):
// kept with a failure that is worded later, after other calls have noted theirs.
int notedSystemError(int errnoValue);
// The system's number for a full disk (ENOSPC, ERROR_DISK_FULL).
int diskFullError();

} // namespace korvane
