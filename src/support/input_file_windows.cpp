// Files for reading on Windows.
#include "support/input_file.h"

#include "support/windows_text.h"

#include <algorithm>
#include <utility>
#include <windows.h>

namespace korvane {

InputFile::InputFile(const std::string& path) {
    // Sharing read, write and delete lets other processes keep writing, renaming or removing the
    // file while it is open here.
    const HANDLE file = ::CreateFileW(windows::wideFromAnsi(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION information{};
    // FILE_TYPE_DISK keeps out pipes, consoles and other devices; the attribute check keeps out a
    // folder.
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(file);
        return;
    }
    // INVALID_HANDLE_VALUE is -1 as well, so the same not-open value serves both systems.
    m_file = reinterpret_cast<std::intptr_t>(file);
}

InputFile::~InputFile() {
    closeFile();
}

InputFile::InputFile(InputFile&& other) noexcept : m_file(std::exchange(other.m_file, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        // Closes the held handle before taking the other's, which is left at -1 so its destructor
        // closes nothing.
        closeFile();
        m_file = std::exchange(other.m_file, -1);
    }
    return *this;
}

void InputFile::closeFile() noexcept {
    if (m_file != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_file));
    m_file = -1;
}

std::size_t InputFile::readAt(std::int64_t offset, char* data, std::size_t length) const {
    std::size_t filled = 0;
    while (m_file != -1 && filled < length) {
        // The position is split into two DWORD halves: at 4294967312 gives Offset 16 and
        // OffsetHigh 1.
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + filled;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        // ReadFile counts in a DWORD, so each call asks at most 1 GiB; a 3 GiB request takes three
        // rounds.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - filled, 1u << 30));
        if (!::ReadFile(reinterpret_cast<HANDLE>(m_file), data + filled, chunk, &n, &position) ||
            n == 0)
            break; // the end of the file (ERROR_HANDLE_EOF), or a file that cannot be read on
        filled += n;
    }
    return filled;
}

} // namespace korvane
