#pragma once

#include "archive/safe_output.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::archive {

// A file or folder that extracting every entry writes, named as the extraction names it on
// disk, with what the central directory records of it.
struct PackageEntry {
    std::uint64_t index = 0; // place in the central directory
    std::string folder;      // "a/b", empty for the base folder
    std::string leaf;        // empty for a folder entry
    std::string shownName;   // control bytes escaped, for messages
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;

    bool isFolder() const { return leaf.empty(); }
    std::string relative() const { return leaf.empty() ? folder : folder + '/' + leaf; }
};

// The entries an extraction of the whole archive into a folder of these name rules writes, in
// archive order; those it refuses (links, encrypted, unsafe or too long names, names the
// file system cannot hold, overlapping data) are left out. A file listed twice, or twice in
// another case where names fold, is kept at its later place: the later one is what lands.
// Throws ArchiveError when the archive cannot be opened or has no central directory.
std::vector<PackageEntry> listPackage(const std::string& archivePath, const NameRules& rules,
                                      std::size_t basePathLength);

} // namespace korvane::archive
