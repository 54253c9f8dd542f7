// A full disk on POSIX: fusefat refuses a write it has no cluster for with EPERM, and then
// reports no free cluster (as free files: it reports no blocks).
#include "support/full_disk.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace korvane {

int fullDiskError(int fd, int errorNumber) {
    struct statvfs fs {};
    if (errorNumber != EPERM || ::fstatvfs(fd, &fs) != 0)
        return errorNumber;
    const bool full = fs.f_blocks != 0 ? fs.f_bavail == 0 : fs.f_files != 0 && fs.f_ffree == 0;
    return full ? ENOSPC : errorNumber;
}

} // namespace korvane
