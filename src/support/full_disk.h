#pragma once

// A write that fails for want of room, told as such: full_disk_posix.cpp and
// full_disk_windows.cpp hold the two systems' forms.
namespace korvane {

// The error to tell for a write, or a file or folder made, that failed with errorNumber on the
// file system of the descriptor fd (a file or a folder there). A full FUSE FAT card (fusefat)
// answers "Operation not permitted"; when the file system says it has no room left, that is
// "No space left on device". Windows says "Disk full" itself: there errorNumber is kept.
int fullDiskError(int fd, int errorNumber);

} // namespace korvane
