#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

// A regular file opened for reading at positions, others still free to read and write it.
// input_file_posix.cpp and input_file_windows.cpp hold the two systems' forms.
class InputFile {
public:
    InputFile() = default;
    // Not open when the file cannot be opened, or when the path names no regular file (a
    // folder, a FIFO, a device); opening never waits for a writer.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return m_file != -1; }
    // Reads up to length bytes at offset: fewer only where the file ends, or where it cannot
    // be read further.
    std::size_t readAt(std::int64_t offset, char* data, std::size_t length) const;

private:
    void closeFile() noexcept;

    std::intptr_t m_file = -1; // a descriptor, or a HANDLE on Windows
};

} // namespace korvane
