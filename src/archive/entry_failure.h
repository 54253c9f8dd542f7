#pragma once

#include <cstddef>
#include <string>

namespace korvane::archive {

// Why an entry was not written; thrown inside a worker, caught per entry. The reason goes to
// the summary after the entry's name.
struct EntryFailed {
    std::string reason;
};

[[noreturn]] inline void failEntry(std::string reason) {
    throw EntryFailed{std::move(reason)};
}
// "cannot be written: <the operating system's reason>"
[[noreturn]] void failWrite(int errorNumber);
// The error to report for a write of length bytes refused on fd: EFBIG where it would have
// taken the file past 4 GiB, as FAT refuses it, else errorNumber.
int writeErrorAt(int fd, std::size_t length, int errorNumber);

// Shared by the scheduler (central flag) and the decoder (local flag).
inline constexpr const char* kEncryptedReason = "encrypted";

} // namespace korvane::archive
