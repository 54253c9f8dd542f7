#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::archive {

// An archive opened for reading, others allowed to read it but kept from writing it (by a
// shared lock) for as long as this object lives.
class ArchiveFile {
public:
    // Throws ArchiveError "Cannot open file "<full path>". <reason>".
    explicit ArchiveFile(const std::string& path);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    std::int64_t size() const { return m_size; }
    // Reads up to length bytes at offset; fewer only at the end of the file.
    std::size_t readAt(std::int64_t offset, void* data, std::size_t length) const;

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
    std::string m_path;
};

// A window over the file for walking its headers without a system call per field.
class HeaderReader {
public:
    // window: the bytes read at a time, at least.
    explicit HeaderReader(const ArchiveFile& file, std::size_t window = 64 * 1024)
        : m_file(file), m_window(window) {}

    // The bytes [offset, offset + length), or nullptr when the file ends before them. The
    // pointer stays valid until the next call.
    const unsigned char* view(std::int64_t offset, std::size_t length);

private:
    const ArchiveFile& m_file;
    std::size_t m_window;
    std::string m_buffer;
    std::int64_t m_start = 0;
    std::size_t m_filled = 0;
};

} // namespace korvane::archive
