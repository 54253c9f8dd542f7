/*
 * Replaces one file with another on Windows, and writes a file by way of a temporary file beside
 * it. Each function returns an empty string on success and the system's message on failure.
 * writeFileAtomically creates the temporary file, writes and flushes every byte, then passes it to
 * replaceFile. It deletes the temporary file on any failure. replaceFile tries the move a second
 * time after clearing a read-only flag on the target, and puts the flag back if that move fails
 * too. Paths arrive in the ANSI code page and are widened for the system calls.
 */
#include "support/replace_file.h"

#include "support/os_message.h"
#include "support/windows_text.h"

#include <windows.h>

namespace korvane {

namespace {

std::string lastReason() {
    return osMessage(static_cast<int>(::GetLastError()));
}

} // namespace

std::string replaceFile(const std::string& from, const std::string& to) {
    const std::wstring source = windows::wideFromAnsi(from);
    const std::wstring target = windows::wideFromAnsi(to);
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    // Windows refuses to replace a read-only file, where a rename elsewhere replaces it.
    const DWORD error = ::GetLastError();
    // Read only after the error has been saved, since this call can overwrite the last error.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        ::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        ::SetFileAttributesW(target.c_str(), attributes);
    }
    // The first move's error is reported, even when the second move failed for another reason.
    return osMessage(static_cast<int>(error));
}

std::string writeFileAtomically(const std::string& path, const std::string& bytes) {
    // The process id keeps two processes that write the same path from sharing a temporary file.
    // For example, "a.cfg" written by process 412 goes first to "a.cfg.412.tmp".
    const std::string temporary = path + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
    const std::wstring wide = windows::wideFromAnsi(temporary);
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lastReason();
    DWORD written = 0;
    // A short write fails as surely as a failed call. The flush puts the bytes on the disk before
    // the rename shows them under path.
    const bool whole =
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size() && ::FlushFileBuffers(file);
    // Taken before CloseHandle, which may change the last error.
    const std::string reason = whole ? std::string() : lastReason();
    ::CloseHandle(file);
    if (whole) {
        if (std::string replaced = replaceFile(temporary, path); replaced.empty())
            return {};
        else {
            ::DeleteFileW(wide.c_str());
            return replaced;
        }
    }
    ::DeleteFileW(wide.c_str());
    return reason;
}

} // namespace korvane
