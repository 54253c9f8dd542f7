// The room on Windows: the free clusters the system gives this user (its quota counted).
// Windows counts no files, and a folder mounted below the extraction folder is a reparse point,
// which the extraction never goes through: every target is on the folder's own disk.
#include "archive/disk_room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace korvane::archive {

std::optional<DiskRoom> diskRoomOf(int folderFd) {
    struct statvfs fs {};
    if (::fstatvfs(folderFd, &fs) != 0)
        return std::nullopt;
    DiskRoom room;
    if (fs.f_blocks != 0) {
        room.block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
        room.freeBytes = fs.f_bavail * room.block;
    }
    return room;
}

std::optional<std::uint64_t> fileSystemAt(int baseFd, const std::string& folder) {
    struct stat st {};
    if (!folder.empty() && ::fstatat(baseFd, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return 0;
}

bool mountsBelow(int) {
    return false;
}

} // namespace korvane::archive
