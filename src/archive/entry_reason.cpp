/*
 * Words each EntryReason for the extraction summary, the text that follows an entry's name. Most
 * reasons map to a fixed phrase; four fill in EntryProblem::detail, read as a compression method,
 * a character, a byte limit or an error number.
 */
#include "archive/entry_reason.h"

#include "support/os_message.h"
#include "support/own_files.h"

namespace korvane::archive {

std::string reasonText(const EntryProblem& problem) {
    switch (problem.reason) {
    case EntryReason::AbsolutePath:
        return "unsafe name: absolute path";
    case EntryReason::DriveLetter:
        return "unsafe name: drive letter";
    case EntryReason::LeadsOut:
        return "unsafe name: leads out of the folder";
    case EntryReason::NoName:
        return "no name";
    case EntryReason::TemporaryName:
        return "cannot be written: named as the extraction's temporary files";
    case EntryReason::SymbolicLink:
        return "symbolic link";
    case EntryReason::Encrypted:
        return "encrypted";
    case EntryReason::Overlaps:
        return "damaged: overlaps an earlier entry (possible zip bomb)";
    case EntryReason::OwnFile:
        return kOwnFileReason;
    case EntryReason::UnsupportedMethod:
        // detail holds the method number as stored, written out in decimal.
        return "unsupported compression method " + std::to_string(problem.detail);
    case EntryReason::RandomisedBzip2:
        return "unsupported: a randomised bzip2 block (an obsolete form)";
    case EntryReason::NoLocalHeader:
        return "damaged: its local header is missing";
    case EntryReason::ArchiveEndsInside:
        return "damaged: the archive ends inside it";
    case EntryReason::DataEndsEarly:
        return "damaged: compressed data ends early";
    case EntryReason::InvalidData:
        return "damaged: invalid compressed data";
    case EntryReason::TooLong:
        return "damaged: more data than its recorded size";
    case EntryReason::WrongSize:
        return "damaged: size does not match";
    case EntryReason::WrongCrc:
        return "damaged: CRC-32 does not match";
    case EntryReason::LinkInPath:
        return "a symbolic link is in its path";
    case EntryReason::FileInTheWay:
        return "cannot be written: a file is in the way of its folder";
    case EntryReason::RefusedCharacter:
        // detail holds the refused character's byte; a detail of '?' makes the text read: allows
        // no "?" in a name.
        return "cannot be written: this file system allows no \"" +
               std::string(1, static_cast<char>(problem.detail)) + "\" in a name";
    case EntryReason::EndsInDot:
        return "cannot be written: this file system allows no name ending in a dot";
    case EntryReason::EndsInBlank:
        return "cannot be written: this file system allows no name ending in a blank";
    case EntryReason::PathTooLong:
        return "cannot be written: its path is longer than the system's limit of " +
               std::to_string(problem.detail) + " bytes";
    case EntryReason::CannotBeWritten:
        // A nonzero systemError, kept when the write failed, is worded in preference to the error
        // number in detail, which is used otherwise.
        return "cannot be written: " + (problem.systemError != 0 ? osMessage(problem.systemError)
                                                                 : errnoMessage(problem.detail));
    case EntryReason::Stopped:
        return "stopped";
    }
    // Reached only for a value outside the enumerators, since each one has its own case; the
    // summary then shows nothing after the name.
    return {};
}

} // namespace korvane::archive
