// Downloads and extraction onto a FAT32 card from the Windows build: under wine, a card image
// mounted with fusefat that scripts/test-windows.sh makes (clusters of 512 bytes) and names in
// KORVANE_TEST_FAT_CARD; skipped with the reason where there is none.
#include "archive/zip_master.h"
#include "batch/download_batch.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "scratch_dir.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "support/windows_text.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCluster = 512; // as the script makes the card

class FatCard : public ::testing::Test {
protected:
    void SetUp() override {
        const char* card = std::getenv("KORVANE_TEST_FAT_CARD");
        if (card == nullptr || *card == '\0')
            GTEST_SKIP() << "no FAT32 card (KORVANE_TEST_FAT_CARD unset; scripts/test-windows.sh "
                            "mounts one as root)";
        // A folder of its own: the card lasts for the whole run.
        m_folder = std::string(card) + "\\" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                   std::to_string(::GetCurrentProcessId());
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        folderGuard.reset();
        std::error_code ignored;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ignored);
    }
    std::string file(const std::string& name) const { return m_folder + "\\" + name; }

    std::string m_folder;
    std::optional<CurrentFolderGuard> folderGuard{std::in_place}; // an extraction enters the card
};

// One cluster or less used to arrive as zeros: the file was extended ahead of its bytes, and
// fusefat's zeros of the extension replaced the bytes written into the same cluster; a file
// of a cluster or more over another was refused ("Access denied") every second time.
TEST_F(FatCard, DownloadsOfEverySizeLandWholeAlsoOverAnotherFile) {
    const std::size_t sizes[] = {1,     100, kCluster - 1, kCluster, kCluster + 1, 3 * kCluster + 5,
                                 300000};
    int n = 0;
    for (const std::size_t size : sizes) {
        const std::string body = noise(size, static_cast<std::uint32_t>(size));
        const std::string path = file("pkg" + std::to_string(n++) + ".zip");
        // New, then over a longer file, over the same size and over a shorter one.
        for (const std::size_t before : {std::size_t{0}, size + 2000, size, std::size_t{1}}) {
            SCOPED_TRACE(std::to_string(size) + " bytes over " + std::to_string(before));
            // Made anew: fusefat refuses writes through the handle that cut a file.
            fs::remove(path);
            if (before > 0)
                writeFile(path, noise(before, 99));
            LoopbackServer server({reply(response("200 OK", body))});
            net::TIdHTTP http;
            std::string error;
            try {
                FileStream target = createFileForWriting(path);
                http.Get(server.url("/pkg.zip"), target);
                target.close();
            } catch (const Error& e) {
                error = e.message();
            }
            EXPECT_EQ(error, "");
            EXPECT_TRUE(readFile(path) == body) << fs::file_size(path) << " bytes";
        }
    }
}

std::time_t writtenTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(windows::wideFromAnsi(path).c_str(), GetFileExInfoStandard, &data))
        return 0;
    const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    return static_cast<std::time_t>(ticks / 10000000ull) - 11644473600ll;
}

// The entries' times stay theirs, read-only ones too: the time used to be lost to the time of
// the write (fusefat keeps a time only when both times come) and to the read-only bit set
// after it.
TEST_F(FatCard, EntriesKeepTheirTimesReadOnlyOnesToo) {
    ZipBuilder builder;
    auto entry = [&](std::string name, std::uint16_t madeBy, std::uint32_t attributes) {
        ZipEntry e;
        e.name = std::move(name);
        e.data = "content of " + e.name;
        e.versionMadeBy = madeBy;
        e.externalAttributes = attributes;
        e.dosDate = 0x2a43; // 2001-02-03
        e.dosTime = 0x20a3; // 04:05:06
        builder.add(e);
    };
    entry("plain.txt", kMadeOnUnix, 0100644u << 16);
    entry("unix-read-only.txt", kMadeOnUnix, 0100444u << 16);
    entry("dos-read-only.txt", kMadeOnDos, 0x01);
    entry("sub/inner.txt", kMadeOnUnix, 0100644u << 16);
    writeFile(file("times.zip"), builder.build());
    std::vector<std::string> messages;
    archive::TZipMaster zip([&](const std::string& text) { messages.push_back(text); });
    zip.setZipFilename(file("times.zip"));
    batch::extractAll(zip, file("out"));
    EXPECT_TRUE(messages.empty()) << messages[0];

    std::tm local{};
    local.tm_year = 101;
    local.tm_mon = 1;
    local.tm_mday = 3;
    local.tm_hour = 4;
    local.tm_min = 5;
    local.tm_sec = 6;
    local.tm_isdst = -1;
    const std::time_t expected = std::mktime(&local);
    const std::pair<const char*, const char*> files[] = {
        {"plain.txt", "plain.txt"},
        {"unix-read-only.txt", "unix-read-only.txt"},
        {"dos-read-only.txt", "dos-read-only.txt"},
        {"sub\\inner.txt", "sub/inner.txt"},
    };
    for (const auto& [path, name] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(file("out\\" + std::string(path))), "content of " + std::string(name));
        EXPECT_NEAR(static_cast<double>(writtenTime(file("out\\" + std::string(path)))),
                    static_cast<double>(expected), 2.0);
    }
}

} // namespace
} // namespace korvane::test
