#pragma once

#include "archive/archive_file.h"
#include "archive/central_directory.h"

#include <cstdint>
#include <vector>

namespace korvane::archive {

// Where decoded bytes go: a file being written, or nowhere (fd -1) when only testing. Counts
// and checksums what passes, and refuses more than the entry's recorded size.
class CheckedOutput {
public:
    explicit CheckedOutput(int fd) : m_fd(fd) {}
    void setLimit(std::uint64_t limit) { m_limit = limit; }
    // Throws EntryFailed.
    void write(const unsigned char* data, std::size_t length);
    std::uint64_t size() const { return m_size; }
    std::uint32_t crc() const { return m_crc; }

private:
    int m_fd;
    std::uint64_t m_limit = 0;
    std::uint64_t m_size = 0;
    std::uint32_t m_crc = 0;
};

// Reads an entry's data from its local header on and decodes it (stored, deflate, bzip2)
// into a checked output. One per worker: it owns the buffers.
class EntryDecoder {
public:
    explicit EntryDecoder(const ArchiveFile& archive);

    // Method, sizes and CRC-32 come from the local header, as Info-ZIP unzip takes them; the
    // central directory's only for an entry whose local header defers them to a data
    // descriptor. Throws EntryFailed when the entry is damaged or not supported.
    void decode(const CentralEntry& central, CheckedOutput& out);

private:
    template <typename NextPiece>
    void inflateEntry(CheckedOutput& out, std::uint64_t& remaining, NextPiece& nextPiece);
    template <typename NextPiece>
    void bunzipEntry(CheckedOutput& out, std::uint64_t& remaining, NextPiece& nextPiece);

    const ArchiveFile& m_archive;
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_out;
};

} // namespace korvane::archive
