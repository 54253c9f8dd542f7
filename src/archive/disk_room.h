#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the file systems under an extraction folder have free for this process:
// disk_room_posix.cpp and disk_room_windows.cpp hold the two systems' forms.
namespace korvane::archive {

struct DiskRoom {
    std::uint64_t block = 0; // 0 where the file system reports no blocks (fusefat)
    // What this process may take: the blocks kept for root too where it may use them.
    std::uint64_t freeBytes = 0;
    // The files and folders it can still make, where the file system counts them (not FAT).
    std::optional<std::uint64_t> freeFiles;
};
// None when the system tells nothing.
std::optional<DiskRoom> diskRoomOf(int folderFd);

// The file system that holds the existing folder ("a/b" below the folder open as baseFd), as a
// number that tells it from the others; none when there is no such folder.
std::optional<std::uint64_t> fileSystemAt(int baseFd, const std::string& folder);

// Whether another file system may be mounted somewhere below the folder: true where that is
// not known.
bool mountsBelow(int folderFd);

} // namespace korvane::archive
