#pragma once

#include "archive/entry_reason.h"
#include "inflate/backend.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::archive {

struct UnzipRequest {
    std::string archivePath;
    std::vector<std::string> specs; // "*.*" or an empty list selects every entry
    // When given, these entries (places in the central directory, ascending) and no others,
    // whatever specs says.
    std::optional<std::vector<std::uint64_t>> entries;
    bool dirNames = false;
    bool overwrite = false;
    bool test = false;    // check every entry, write nothing
    unsigned threads = 0; // 0: as many as the machine has cores, at most 4
    inflate::InflateBackend inflateBackend = inflate::kBuildInflateBackend;
    // Entries the component listed from the local headers: a central directory holding fewer
    // is damaged.
    std::int64_t listedEntries = 0;
    // Files no entry may replace (the program's own); such an entry fails.
    std::vector<std::string> protectedFiles;
    // Called on the calling thread about every 25 ms while the extraction runs, for a front end
    // that has to keep a window alive meanwhile. What it throws stops the workers, between
    // entries or inside one (the entry in hand leaves no file and no temporary file), and then
    // leaves runUnzip.
    std::function<void()> whileWaiting;
};

// One line of the summary: an entry that was not written, and why.
struct SummaryRow {
    std::uint64_t index = 0; // place in the central directory
    std::string name;
    EntryProblem problem;
};

struct UnzipOutcome {
    std::int64_t written = 0;
    std::int64_t failed = 0;
    std::vector<SummaryRow> firstFailures; // in archive order, at most kShownFailures
    std::string archiveProblem; // set when the archive could not be read at all, or does not fit
    // Entries of a damaged central directory: those it holds, and those recorded in the end
    // record or found as local headers beyond them (counted in failed as well).
    std::int64_t directoryEntries = 0;
    std::int64_t missingEntries = 0;

    static constexpr std::size_t kShownFailures = 5;
};

// Writes the selected entries under the folder open as baseFolderFd, or none when their room
// is more than its file system has free (archiveProblem says so). No file shows under its
// name until its size and CRC-32 check out; no path is followed through a symbolic link. Unexpected
// failures (out of memory, no threads) leave as exceptions.
UnzipOutcome runUnzip(const UnzipRequest& request, int baseFolderFd);

} // namespace korvane::archive
