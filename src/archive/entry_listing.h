#pragma once

#include "archive/archive_file.h"
#include "archive/zip_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane::archive {

// One entry as its local file header describes it, Zip64 sizes taken from its extra field.
struct ZipDirEntry {
    LocalHeader header;
    std::string fileName;
};

// What the listing keeps: the number of entries. Nothing reads more, and a record per entry
// would cost megabytes for a large archive.
struct EntryList {
    std::size_t count = 0;
};

// Lists the entries by walking the local file headers up to the central directory. Shows
// "No valid zip entries found" when there is no local header at all; throws ArchiveError
// ("Error 2 reading Zip file", "Error 3 reading Zip file", "Error reading Zip File") when
// the archive breaks off after the first entry.
EntryList listLocalHeaders(const ArchiveFile& file,
                           const std::function<void(const std::string&)>& show);

} // namespace korvane::archive
