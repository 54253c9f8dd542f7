#pragma once

#include "support/os_message.h"

#include <cstddef>
#include <string>

namespace korvane::archive {

// Why an entry was not written, every one the summary can give.
enum class EntryReason {
    // its name
    AbsolutePath,
    DriveLetter,
    LeadsOut,
    NoName,
    TemporaryName,
    // what it is
    SymbolicLink,
    Encrypted,
    Overlaps,
    OwnFile,
    UnsupportedMethod,
    RandomisedBzip2,
    // its data
    NoLocalHeader,
    ArchiveEndsInside,
    DataEndsEarly,
    InvalidData,
    TooLong,
    WrongSize,
    WrongCrc,
    // its place on disk
    LinkInPath,
    FileInTheWay,
    RefusedCharacter,
    EndsInDot,
    EndsInBlank,
    PathTooLong,
    CannotBeWritten,
    Stopped,
};

// A reason with the one value its text names: the error number of CannotBeWritten, the
// method of UnsupportedMethod, the character of RefusedCharacter, the limit of PathTooLong.
// systemError: Windows' own error behind CannotBeWritten's, worded in its place.
struct EntryProblem {
    EntryReason reason = EntryReason::NoName;
    int detail = 0;
    int systemError = 0;
};

// What the summary shows after the entry's name.
std::string reasonText(const EntryProblem& problem);

// Thrown inside a worker while an entry is written, caught per entry.
struct EntryError {
    EntryProblem problem;
};

[[noreturn]] inline void failEntry(EntryReason reason, int detail = 0) {
    throw EntryError{{reason, detail}};
}
// The write failed with the operating system's errorNumber. The summary words it at the end,
// on another thread and after other calls, so the system's error is kept from now.
[[noreturn]] inline void failWrite(int errorNumber) {
    throw EntryError{{EntryReason::CannotBeWritten, errorNumber, notedSystemError(errorNumber)}};
}
// The error to report for a write of length bytes refused on fd: EFBIG where it would have
// taken the file past 4 GiB, as FAT refuses it, else errorNumber.
int writeErrorAt(int fd, std::size_t length, int errorNumber);

} // namespace korvane::archive
