#pragma once

#include "archive/archive_file.h"
#include "archive/zip_format.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane::archive {

// One entry as its local file header describes it, Zip64 sizes taken from its extra field.
struct ZipDirEntry {
    LocalHeader header;
    std::string fileName;
};

// Lists the entries by walking the local file headers up to the central directory. Shows
// "No valid zip entries found" when there is no local header at all; throws ArchiveError
// ("Error 2 reading Zip file", "Error 3 reading Zip file", "Error reading Zip File") when
// the archive breaks off after the first entry.
std::vector<ZipDirEntry> listLocalHeaders(const ArchiveFile& file,
                                          const std::function<void(const std::string&)>& show);

} // namespace korvane::archive
