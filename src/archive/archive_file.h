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
    explicit HeaderReader(const ArchiveFile& file) : m_file(file) {}

    // The bytes [offset, offset + length), or nullptr when the file ends before them. The
    // pointer stays valid until the next call.
    const unsigned char* view(std::int64_t offset, std::size_t length);

private:
    const ArchiveFile& m_file;
    std::string m_buffer;
    std::int64_t m_start = 0;
    std::size_t m_filled = 0;
};

inline std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

} // namespace korvane::archive
