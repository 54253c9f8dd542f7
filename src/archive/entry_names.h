#pragma once

#include "archive/central_directory.h"
#include "archive/entry_reason.h"

#include <optional>
#include <string>

namespace korvane::archive {

// Where an entry goes below the base folder, or why it goes nowhere.
struct EntryPath {
    std::string folder;                 // "a/b", empty for the base folder itself
    std::string leaf;                   // file name, empty for a folder entry
    std::string name;                   // the decoded name, for matching specifications
    std::string shownName;              // the name with control bytes escaped, for messages
    std::optional<EntryReason> problem; // set when the entry must not be written
    bool isFolder = false;
};

// The entry's place under the base folder, its name decoded as a file-system name (UTF-8):
// taken as UTF-8 when the entry says so (flag bit 11 or the Unicode path extra field),
// converted from CP437 when it was made on a DOS or Windows host, taken as it is otherwise. "\"
// counts as a separator, control bytes (below 32, and 127) are dropped as Info-ZIP unzip drops
// them, "." segments are dropped and ".." ones folded; an absolute name, a drive letter, a ".."
// that climbs out of the base folder or a file name that comes out empty sets problem. With
// dirNames false only the last segment is kept.
EntryPath entryPath(const CentralEntry& entry, bool dirNames);

// Whether the entry is a symbolic link made on a Unix host.
bool isSymbolicLink(const CentralEntry& entry);

} // namespace korvane::archive
