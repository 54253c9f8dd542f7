// Whether a file can be read, on Windows.
#include "catalogue/readable_file.h"

#include "support/os_message.h"
#include "support/windows_text.h"

#include <windows.h>

namespace korvane::catalogue {

FileCheck checkReadable(const std::string& path) {
    const std::wstring wide = windows::wideFromAnsi(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // Both not-found codes count as missing, so a path whose parent folder is absent is missing
    // rather than unreadable; any other failure, such as access denied, gives the system's
    // message.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        return {FileCheck::State::unreadable, osMessage(static_cast<int>(error))};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {FileCheck::State::unreadable, kFolderNotFile};
    // Read as the catalogue reader reads: others may go on reading and writing it.
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {FileCheck::State::unreadable, osMessage(static_cast<int>(::GetLastError()))};
    // Pipes and devices are told apart only after opening, by GetFileType; anything but a disk
    // file is reported as not regular, even though it could be opened.
    const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    if (!disk)
        return {FileCheck::State::unreadable, kNotRegularFile};
    return {FileCheck::State::readable, {}};
}

} // namespace korvane::catalogue
