#pragma once

#include "archive/archive_file.h"
#include "archive/zip_format.h"

#include <cstdint>
#include <string>

namespace korvane::archive {

// What the central directory says of one entry, with Zip64 sizes and offsets already taken
// from their extra field and the local header offset moved by any data prepended to the
// archive.
struct CentralEntry {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t externalAttributes = 0;
    std::string name;  // as stored
    std::string extra; // the central extra fields

    HostId host() const { return static_cast<HostId>(versionMadeBy >> 8); }
};

// Walks the central directory record by record, so memory stays flat in the entry count.
class CentralDirectory {
public:
    // Finds the end record and the directory it points to; throws ArchiveError with the
    // reason when there is none.
    explicit CentralDirectory(const ArchiveFile& file);

    // The next record, false after the last one.
    bool next(CentralEntry& entry);
    // The number of entries the end record gives, taken modulo 65536 when the archive has no
    // Zip64 end record (writers of big archives without Zip64 wrap it), and never more than
    // the file has room for.
    std::uint64_t recordedEntries(std::uint64_t walked) const;

private:
    bool tryEndRecord(std::int64_t position);

    const ArchiveFile& m_file;
    HeaderReader m_reader;
    std::int64_t m_position = 0; // of the next record
    std::int64_t m_shift = 0;    // bytes prepended to the archive
    std::uint64_t m_recordedEntries = 0;
    bool m_zip64 = false;
};

} // namespace korvane::archive
