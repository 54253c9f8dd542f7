#pragma once

#include "archive/archive_error.h"
#include "archive/zip_master.h"
#include "current_folder_guard.h"
#include "scratch_dir.h"
#include "support/folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::test {

using archive::ArchiveError;
using archive::ExtrOptionSet;
using archive::ExtrOpts;
using archive::TZipMaster;

// A scratch folder, a component whose message boxes are recorded, and the current folder put
// back afterwards (extractions move it).
class ArchiveTest : public ::testing::Test {
protected:
#if KORVANE_TEST_INFLATE_ZLIB
    // The build's other back end, so every case runs on both.
    ArchiveTest() {
        zip.setInflateBackend(inflate::InflateBackend::Zlib);
    }
#endif

    std::string write(const std::string& name, const std::string& bytes) {
        writeFile(dir.file(name), bytes);
        return dir.file(name);
    }

    ScratchDir dir;
    CurrentFolderGuard folderGuard;
    std::vector<std::string> messages;
    TZipMaster zip{[this](const std::string& text) { messages.push_back(text); }};
};

} // namespace korvane::test
