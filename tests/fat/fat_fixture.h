#pragma once

#include "archive/zip_master.h"
#include "batch/download_batch.h"
#include "current_folder_guard.h"
#include "fat_image.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace korvane::test {

// A scratch folder on the machine's own disk, a fresh FAT32 card mounted in it, and a
// component whose message boxes are recorded. Skipped, with a note, where no card can be
// mounted.
class FatTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = FatImage::unavailable(); !reason.empty()) {
            std::cout << "skipped: no FAT32 card can be mounted here: " << reason << "\n";
            GTEST_SKIP() << reason;
        }
        card = std::make_unique<FatImage>(dir.path());
    }

    // Extracts the archive as the download batch does.
    void extract(const std::string& archive, const std::string& base, unsigned threads = 0) {
        zip.setEngineThreads(threads);
        zip.setZipFilename(archive);
        batch::extractAll(zip, base);
    }

    ScratchDir dir;
    std::unique_ptr<FatImage> card;
    CurrentFolderGuard folderGuard; // before the card goes: an extraction moves into it
    std::vector<std::string> messages;
    archive::TZipMaster zip{[this](const std::string& text) { messages.push_back(text); }};
};

} // namespace korvane::test
