// The entry list of archives that this system's zip makes, and of paths that are no regular
// file (a named pipe, a device).
#include "archive/archive_error.h"
#include "archive_fixture.h"

#include <cstdlib>
#include <sys/stat.h>

namespace korvane::test {
namespace {

using Listing = ArchiveTest;

TEST_F(Listing, CountsWhatToolsMake) {
    writeFile(dir.file("one.txt"), "one");
    writeFile(dir.file("two.txt"), std::string(100000, 'z'));
    struct Row {
        const char* name;
        const char* command;
    };
    // Info-ZIP writes data descriptors when its output is a pipe, and Zip64 on request.
    const Row rows[] = {
        {"zip", "zip -q out.zip one.txt two.txt"},
        {"zip to a pipe", "zip -q - one.txt two.txt | cat > out.zip"},
        {"zip64", "zip -q -fz out.zip one.txt two.txt"},
        {"zip64 to a pipe", "zip -q -fz - one.txt two.txt | cat > out.zip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string command = "cd '" + dir.path() + "' && rm -f out.zip && " + row.command;
        ASSERT_EQ(std::system(command.c_str()), 0);
        zip.setZipFilename(dir.file("out.zip"));
        EXPECT_EQ(zip.EntryCount(), 2);
    }
}

TEST_F(Listing, PathsThatAreNoRegularFileAreRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(dir.file("pipe.zip").c_str(), 0600), 0);
    struct Row {
        const char* name;
        std::string path;
        const char* reason;
    };
    const Row rows[] = {
        {"named pipe without a writer", dir.file("pipe.zip"), "Is a named pipe"},
        {"device that never ends", "/dev/zero", "Is a device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            zip.setZipFilename(row.path);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.message(), "Cannot open file \"" + row.path + "\". " + row.reason);
        }
        EXPECT_EQ(zip.EntryCount(), 0);
        EXPECT_TRUE(messages.empty());
    }
}

} // namespace
} // namespace korvane::test
