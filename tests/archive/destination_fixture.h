#pragma once

#include "archive_fixture.h"
#include "tree.h"
#include "zip_builder.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvane::test {

// Extractions into base/ of the scratch folder, with folder names, overwriting.
class Destination : public ArchiveTest {
protected:
    void extract(ZipBuilder& builder) {
        zip.setZipFilename(write("a.zip", builder.build()));
        zip.FSpecArgs().push_back("*.*");
        zip.setExtrBaseDir(dir.file("base"));
        zip.ExtrOptions().add(ExtrOpts::ExtrDirNames);
        zip.ExtrOptions().add(ExtrOpts::ExtrOverWrite);
        zip.ExtractFiles();
    }
    void SetUp() override { ASSERT_TRUE(std::filesystem::create_directory(dir.file("base"))); }

    // What is planted at base/f before the entry "f" is extracted there; outside/target.txt
    // stands beside base.
    struct Planted {
        const char* name;
        std::function<void(const std::string& base, const std::string& outside)> plant;
    };
    // Each replaced by the entry's own file, outside/ left as it was.
    void replacedWholeAndNeverWrittenThrough(const std::vector<Planted>& rows) {
        std::filesystem::create_directory(dir.file("outside"));
        writeFile(dir.file("outside/target.txt"), "keep");
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            messages.clear();
            std::error_code ec;
            std::filesystem::remove(dir.file("base/f"), ec);
            row.plant(dir.file("base"), dir.file("outside"));
            ZipBuilder builder;
            builder.file("f", "own");
            extract(builder);

            EXPECT_TRUE(messages.empty()) << messages.front();
            const Tree base = snapshot(dir.file("base"));
            ASSERT_EQ(base.size(), 1u);
            EXPECT_EQ(base.at("f").type, 'f');
            EXPECT_EQ(base.at("f").content, "own");
            const Tree outside = snapshot(dir.file("outside"));
            EXPECT_EQ(outside.size(), 1u);
            EXPECT_EQ(readFile(dir.file("outside/target.txt")), "keep");
        }
    }
};

} // namespace korvane::test
