// A file system that reports a failed write only when the file is closed (NFS, a full quota):
// close(2) is interposed in this test program so that it can be made to fail once.
#include "scratch_dir.h"
#include "support/error.h"
#include "support/file_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
int g_failNextClose = 0; // the error number the next close reports, after closing
} // namespace

extern "C" int close(int fd) {
    const long rc = ::syscall(SYS_close, fd);
    if (g_failNextClose != 0 && rc == 0) {
        errno = g_failNextClose;
        g_failNextClose = 0;
        return -1;
    }
    return static_cast<int>(rc);
}

namespace korvane::test {
namespace {

TEST(FileStreamClose, AFailureAtClosingIsAFailedWrite) {
    ScratchDir dir;
    FileStream file = createFileForWriting(dir.file("body.bin"));
    file.write("data", 4);
    g_failNextClose = EIO;
    try {
        file.close();
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.message(),
                  "Cannot write file \"" + dir.file("body.bin") + "\". Input/output error");
    }
    EXPECT_EQ(g_failNextClose, 0) << "close(2) was not called";
    // Closed all the same: a second close has nothing left to do, and says nothing.
    g_failNextClose = EIO;
    EXPECT_NO_THROW(file.close());
    g_failNextClose = 0;
}

} // namespace
} // namespace korvane::test
