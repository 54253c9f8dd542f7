// Tests of korvane-cli extract.
#include "cli/cli.h"

#include "cli_runner.h"
#include "current_folder_guard.h"
#include "scratch_dir.h"
#include "support/folders.h"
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

// Runs korvane-cli with a scratch folder as the current one, and puts the old one back.
class CliExtractTest : public ::testing::Test {
protected:
    using Result = test::CliResult;
    Result run(const std::vector<std::string>& args) { return test::runCli(args); }

    // dir is declared before folderGuard, so it exists when the guard takes its path. Members are
    // destroyed in reverse order, so the guard puts the old current folder back before the scratch
    // folder goes.
    ScratchDir dir;
    test::CurrentFolderGuard folderGuard{dir.path()};
};

// The archive and output paths are relative, so they resolve against the scratch folder the guard
// made current. The nested out/emu folder is made by the extraction.
TEST_F(CliExtractTest, ExtractsEveryEntryIntoTheFolder) {
    writeFile(dir.file("pkg.zip"), ZipBuilder().file("a.txt", "a").file("sub/b.txt", "b").build());
    const Result result = run({"extract", "pkg.zip", "out/emu"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(dir.file("out/emu/a.txt")), "a");
    EXPECT_EQ(readFile(dir.file("out/emu/sub/b.txt")), "b");
}

TEST_F(CliExtractTest, FailuresGoToStandardErrorWithExitCodeOne) {
    ZipBuilder builder;
    builder.file("first.txt", "1").file("second.txt", "2");
    const std::string whole = builder.build();
    struct Row {
        const char* name;
        std::string archive;
        std::string err;
    };
    // "cut inside the second header" ends the archive 24 bytes into the second entry's local
    // header. In the C1 row, splitting the literal keeps "2J" from being read as more hex digits.
    // The expected message shows both the lone 0x9B byte and its two-byte UTF-8 form written out
    // as \x escapes rather than passed to the terminal.
    const Row rows[] = {
        {"not an archive", "<html></html>",
         "No valid zip entries found\nError - no files in the Zip file\n"},
        {"cut inside the second header", whole.substr(0, builder.layout().localHeader[1] + 24),
         "Error 2 reading Zip file.\n"},
        {"unsafe entry", ZipBuilder().file("ok.txt", "ok").file("../up.txt", "x").build(),
         "1 entry of \"" + dir.file("pkg.zip") +
             "\" was not extracted:\n../up.txt: unsafe name: leads out of the folder\n"},
        {"unsafe entry named with C1 controls",
         ZipBuilder()
             .file("../\x9b"
                   "2J\xc2\x9b.txt",
                   "x")
             .file("ok.txt", "ok")
             .build(),
         "1 entry of \"" + dir.file("pkg.zip") +
             "\" was not extracted:\n../\\x9b2J\\xc2\\x9b.txt: unsafe name: leads out of the "
             "folder\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets the current folder before each row, so every row starts from the same folder.
        setCurrentFolder(dir.path());
        writeFile(dir.file("pkg.zip"), row.archive);
        // Absolute paths are used here, so the rows do not depend on the current folder.
        const Result result = run({"extract", dir.file("pkg.zip"), dir.file("out")});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err);
    }
    // A missing archive gives the same last line as an archive with no entries.
    EXPECT_EQ(run({"extract", dir.file("missing.zip"), dir.path()}).err,
              "Error - no files in the Zip file\n");
    // After the unsafe-entry row, ok.txt still exists: one refused entry does not stop the other
    // entries from being written.
    EXPECT_FALSE(test::readFile(dir.file("out/ok.txt")).empty());
}

// One argument where two are needed ends with exit code 2 and the usage text.
TEST_F(CliExtractTest, WrongArgumentsShowTheUsage) {
    const Result result = run({"extract", "only-one"});
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("usage: korvane-cli"), std::string::npos);
}

} // namespace
} // namespace korvane::cli
