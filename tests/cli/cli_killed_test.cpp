// korvane-cli extract killed mid-entry (SIGKILL, TerminateProcess): a child process of its own.
#include "child_process.h"
#include "killed_extraction.h"
#include "scratch_dir.h"
#include "test_system.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::cli {
namespace {

using test::readFile;
using test::ScratchDir;
using test::writeFile;
using test::ZipBuilder;

// Killed at any moment, an extraction leaves under the entry's name the old file or nothing,
// never a part of the new one; a temporary file it left goes with the next extraction there.
TEST(CliKilled, LeavesNoPartOfTheEntryUnderItsName) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    writeFile(dir.file("big.zip"), test::zerosArchive("big.bin", std::uint64_t{1} << 30));
    writeFile(dir.file("small.zip"), ZipBuilder().file("small.txt", "s").build());
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old file" : "a new file");
        const std::string out = dir.file(old ? "over" : "new");
        fs::create_directory(out);
        if (old)
            writeFile(dir.file("over/big.bin"), "the old bytes");
        const int pid = test::killMidEntry(KORVANE_CLI_PATH, dir.file("big.zip"), out, 16 << 20);
        ASSERT_NE(pid, 0) << "not caught writing the entry";
        auto names = [&] {
            std::vector<std::string> found;
            for (const auto& item : fs::directory_iterator(out))
                found.push_back(item.path().filename().string());
            std::sort(found.begin(), found.end());
            return found;
        };
        std::vector<std::string> left = names();
        const auto temporaries = std::erase_if(
            left, [&](const std::string& name) { return test::isTemporaryOf(name, pid); });
        EXPECT_EQ(left, old ? std::vector<std::string>{"big.bin"} : std::vector<std::string>{})
            << "only the killed process's temporary file beside it";
        // Windows has no file without a name: the entry was being written under a temporary one.
        if (test::system::onWindows()) {
            EXPECT_EQ(temporaries, 1u);
        }
        if (old) {
            EXPECT_EQ(readFile(dir.file("over/big.bin")), "the old bytes");
        }

        EXPECT_EQ(
            test::runChild(KORVANE_CLI_PATH, {"extract", dir.file("small.zip"), out}, dir.path())
                .code,
            0);
        const std::vector<std::string> after =
            old ? std::vector<std::string>{"big.bin", "small.txt"}
                : std::vector<std::string>{"small.txt"};
        EXPECT_EQ(names(), after) << "the temporary file removed, nothing else";
    }
}

} // namespace
} // namespace korvane::cli
