// A full disk on Windows: the system says "Disk full" itself.
#include "support/full_disk.h"

namespace korvane {

int fullDiskError(int, int errorNumber) {
    return errorNumber;
}

} // namespace korvane
