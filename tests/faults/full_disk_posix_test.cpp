// The room count on a disk too small, for what only POSIX builds unpack: Windows builds have
// no bzip2 (Debian ships no libbz2 for mingw), so there such an entry is refused unread.
#include "room_check.h"
#include "small_disk.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::test {
namespace {

constexpr std::int64_t kRoom = 256 * 1024;

// A small bzip2 entry counts at the size it records, not at its few compressed bytes.
TEST(FullDisk, ASmallBzip2EntryLargerThanTheDiskWritesNothing) {
    if (const std::string why = SmallDisk::noneOfItsOwn(); !why.empty())
        GTEST_SKIP() << why;
    ZipEntry zeros;
    zeros.name = "zeros.bin";
    zeros.data = std::string(4 * kRoom, '\0');
    zeros.method = 12;
    zeros.rawData = bzip2(zeros.data);
    ZipBuilder bzipped;
    bzipped.add(zeros);
    expectRoomCounted({.archive = bzipped.build(),
                       .disk = kRoom,
                       .piece = kRoom / 8 + 1000,
                       .overwrite = true,
                       .sizes = {4 * kRoom}});
}

} // namespace
} // namespace korvane::test
