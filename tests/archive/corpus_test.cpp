// The public corpus of odd and broken archives: listing and extracting each one neither
// crashes nor hangs, and writes nothing outside the extraction folder.
#include "archive/archive_error.h"
#include "archive_fixture.h"
#include "batch/download_batch.h"
#include "test_system.h"
#include "tree.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace korvane::test {
namespace {

const std::string kCorpus = std::string(KORVANE_ZIP_CORPUS) + "/libzip-regress";

// Info-ZIP's verdict on each file, from the corpus README's table.
std::map<std::string, std::string> unzipVerdicts() {
    std::ifstream in(std::string(KORVANE_ZIP_CORPUS) + "/README.md");
    const std::regex row(R"(^\| `([^`]+)` \| \d+ \| \d+ \| (\w+) \|)");
    std::map<std::string, std::string> verdicts;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, row))
            verdicts[m[1]] = m[2];
    }
    return verdicts;
}

using Corpus = ArchiveTest;

TEST_F(Corpus, EveryArchiveStaysInsideItsFolder) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << "no corpus at " << kCorpus << " (set KORVANE_ZIP_CORPUS to its folder)";
    // Sizes of 2^64-1 in its Zip64 fields: the listing passes its only entry over.
    const std::set<std::string> knownIncomplete = {"incons-zip64-checkcons-overflow.zip"};
    // unzip -t passes these, but its extraction refuses the names too ("conversion of ...
    // failed"): empty, or nothing but control bytes.
    const std::set<std::string> unnamedEntries = {"filename_duplicate_empty.zip",
                                                  "filename_empty.zip", "test-cp437.zip",
                                                  "test-cp437-comment-utf-8.zip"};
    // Windows holds fewer names (no "\"*:<>?|", no trailing blank, no bytes that are no
    // UTF-8).
    const std::set<std::string> windowsRefuses = {"test-cp437.zip", "test-cp437-comment-utf-8.zip",
                                                  "testfile-cp437.zip"};
    const bool onWindows = system::onWindows();
    const auto verdicts = unzipVerdicts();
    ASSERT_GT(verdicts.size(), 150u);
    int archives = 0;
    for (const auto& item : fs::directory_iterator(kCorpus)) {
        const std::string name = item.path().filename().string();
        if (name == "LICENSE")
            continue;
        SCOPED_TRACE(name);
        ++archives;
        const std::string base = dir.file("base");
        messages.clear();
        try {
            zip.setZipFilename(item.path().string());
        } catch (const ArchiveError&) {
            continue; // a raised listing error is a fine end for a broken archive
        }
        bool complete = false;
        if (zip.EntryCount() > 0) {
            batch::extractAll(zip, base);
            complete = zip.lastExtractionComplete();
            EXPECT_LE(messages.size(), 1u);
        }
        if (onWindows && windowsRefuses.count(name)) {
            EXPECT_FALSE(complete);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].find(": cannot be written: ") != std::string::npos)
                << messages[0];
        } else if (unnamedEntries.count(name)) {
            EXPECT_FALSE(complete);
            EXPECT_TRUE(!messages.empty() && messages.back().ends_with(": no name"));
        } else if (verdicts.count(name) && verdicts.at(name) == "ok" &&
                   !knownIncomplete.count(name)) {
            EXPECT_TRUE(complete) << (messages.empty() ? "" : messages.back());
        }

        setCurrentFolder(dir.path());
        std::set<std::string> top;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            top.insert(entry.path().filename().string());
        EXPECT_TRUE(top.empty() || top == std::set<std::string>{"base"});
        if (fs::exists(base)) {
            for (const auto& [path, node] : snapshot(base)) {
                EXPECT_NE(node.type, 'l') << path;
                EXPECT_EQ(path.find(".korvane-"), std::string::npos) << path;
            }
        }
        fs::remove_all(base);
    }
    EXPECT_GT(archives, 150);
}

} // namespace
} // namespace korvane::test
