// The sweep of temporary files across PID namespaces: korvane-cli extract as a child in a
// namespace of its own (unshare -pf, as root), beside this test process.
#include "archive/safe_output.h"
#include "child_process.h"
#include "scratch_dir.h"
#include "support/process_identity.h"
#include "test_system.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace korvane::cli {
namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

// Inside another PID namespace no process of ours can be seen, so by its number alone our live
// file looked like a gone process's; the namespace in its name keeps it. The same extraction
// outside removes what is provably stale, and only that.
TEST(CliSweep, AnExtractionInAnotherPidNamespaceLeavesOurLiveTemporaryFile) {
    if (::geteuid() != 0 || ::access(kUnshare, X_OK) != 0)
        GTEST_SKIP() << "needs root and " << kUnshare;
    namespace fs = std::filesystem;
    test::ScratchDir dir;
    test::writeFile(dir.file("small.zip"), test::ZipBuilder().file("small.txt", "s").build());
    fs::create_directory(dir.file("out"));
    ProcessIdentity gone = currentProcess();
    gone.number = static_cast<std::uint64_t>(test::system::endedProcessId());
    const std::string live = archive::temporaryFileName(currentProcess(), 1, 7, 0);
    const std::string stale = archive::temporaryFileName(gone, 1, 7, 0);
    test::writeFile(dir.file("out/" + live), "being written");
    test::writeFile(dir.file("out/" + stale), "left by a killed run");

    const auto inside = test::runChild(
        kUnshare, {"-pf", KORVANE_CLI_PATH, "extract", dir.file("small.zip"), dir.file("out")},
        dir.path());
    ASSERT_EQ(inside.code, 0) << inside.err;
    EXPECT_TRUE(fs::exists(dir.file("out/small.txt")));
    EXPECT_TRUE(fs::exists(dir.file("out/" + live)));
    EXPECT_TRUE(fs::exists(dir.file("out/" + stale))) << "not known to be gone from there";

    const auto outside = test::runChild(
        KORVANE_CLI_PATH, {"extract", dir.file("small.zip"), dir.file("out")}, dir.path());
    ASSERT_EQ(outside.code, 0) << outside.err;
    EXPECT_TRUE(fs::exists(dir.file("out/" + live)));
    EXPECT_FALSE(fs::exists(dir.file("out/" + stale)));
}

} // namespace
} // namespace korvane::cli
