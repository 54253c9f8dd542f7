#pragma once

#include "archive/archive_file.h"
#include "archive/safe_output.h"
#include "archive/unzip_engine.h"

#include <cstddef>
#include <string>

namespace korvane::archive {

// Whether the files of the archive fit on the file system of the folder open as baseFd.
// rules and basePathLength: as the extraction's admission takes them.
struct RoomCount {
    // Why they do not, as a problem for the whole archive; empty when they fit or the room is
    // not known (fusefat reports no blocks at all).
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
