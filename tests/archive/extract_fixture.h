#pragma once

#include "archive_fixture.h"
#include "batch/download_batch.h"
#include "zip_builder.h"

#include <string>
#include <thread>

namespace korvane::test {

// Extractions as the download batch runs them, of archives built in the scratch folder.
class Extract : public ArchiveTest {
protected:
    // Names the archive and extracts it as the download batch does.
    void extract(const std::string& archive, const std::string& base) {
        zip.setZipFilename(archive);
        batch::extractAll(zip, base);
    }

    std::string archive(ZipBuilder& builder) { return write("a.zip", builder.build()); }

    void damagedEntriesNeverReplaceGoodFiles(const std::string& data, bool lateDamageOnly = false);
    // Entries that each reach the first one's compressed bytes: only the first is written.
    struct SharedKernel {
        const char* name;
        KernelReach reach;
        std::uint16_t method;
        const std::string& kernel;
        bool reversed; // the central records in reverse order
    };
    void onlyTheFirstOfASharedKernelIsWritten(const SharedKernel& row, const std::string& data,
                                              const std::string& base);
};

// Whether this build and machine decode a large deflated entry in two parts at all.
inline bool twoPartsHere() {
#if KORVANE_INFLATE_ISAL && !KORVANE_TEST_INFLATE_ZLIB
    return std::thread::hardware_concurrency() > 1;
#else
    return false;
#endif
}

} // namespace korvane::test
