#pragma once

#include "archive/archive_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane::archive {

// One entry as its local file header describes it.
struct ZipDirEntry {
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::string fileName;
};

// What the listing keeps: the number of entries and the last one. Nothing reads more, and a
// record per entry would cost megabytes for a large archive.
struct EntryList {
    std::size_t count = 0;
    ZipDirEntry last;
};

// Lists the entries by walking the local file headers up to the central directory. Shows
// "No valid zip entries found" when there is no local header at all; throws ArchiveError
// ("Error 2 reading Zip file", "Error 3 reading Zip file", "Error reading Zip File") when
// the archive breaks off after the first entry.
EntryList listLocalHeaders(const ArchiveFile& file,
                           const std::function<void(const std::string&)>& show);

} // namespace korvane::archive
