#pragma once

#include "archive/central_directory.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvane::archive {

struct FileAttributes {
    mode_t mode = 0; // 0: the default for new files
    bool readOnly = false;
    std::time_t modified = 0;
};

// The entry's modification time and its Unix permissions as stored, without setuid, setgid
// and sticky, as unzip restores them; mode 0 when the entry holds none. Without them, the DOS
// read-only attribute takes the write bits away from the default mode.
FileAttributes entryAttributes(const CentralEntry& entry);

// The time and then the mode of the file or folder open as fd, as far as the file system
// takes them: what it refuses is left as it is, the data being what counts.
void applyAttributes(int fd, const FileAttributes& attributes);

// A folder entry, whose time and mode are set once everything below it is written.
struct FolderEntry {
    std::uint64_t index = 0;
    std::string folder;
    FileAttributes attributes;
};

// Folder times and modes last, since writing into a folder moves its time and a folder
// without write bits takes no more files: the deepest first, the later of two entries for one
// folder last.
void finishFolders(int baseFd, std::vector<FolderEntry> folders);

} // namespace korvane::archive
