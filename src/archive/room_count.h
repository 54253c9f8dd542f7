#pragma once

#include "archive/archive_file.h"
#include "archive/safe_output.h"
#include "archive/unzip_engine.h"

#include <cstddef>
#include <string>

namespace korvane::archive {

// Whether the files and folders of the archive fit on the file systems below the folder open
// as baseFd: each target on its own (a file system mounted below the folder), its blocks
// against the free ones this process may use and its new files and folders against the free
// files where the file system counts them; a name written more than once counts once, as
// the last entry of it. rules and basePathLength: as the extraction's admission takes them.
struct RoomCount {
    // Why they do not, as a problem for the whole archive; empty when they fit or the room is
    // not known (fusefat reports no blocks, only its free clusters as free files).
    std::string problem;
    // They fit only with the room of the files they replace, which is free once each new file
    // has replaced its old one: written at once, they would not.
    bool onlyOneByOne = false;
};
RoomCount countRoom(const ArchiveFile& archive, const UnzipRequest& request, const NameRules& rules,
                    std::size_t basePathLength, int baseFd);

// The length of the path of the folder open as folderFd, 0 when the system does not tell.
std::size_t folderPathLength(int folderFd);

} // namespace korvane::archive
