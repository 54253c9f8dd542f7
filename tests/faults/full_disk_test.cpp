// A disk that fills up while a body is written and while an entry is extracted: a clear
// error naming the file, the good files already there untouched, nothing taken for success.
#include "archive/entry_decoder.h"
#include "batch_run.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "scratch_dir.h"
#include "small_disk.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/statvfs.h>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRoom = 256 * 1024;

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// Names of our temporary files left in folder and below.
std::vector<std::string> leftOverTemporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".korvane-"))
            found.push_back(item.path().string());
    }
    return found;
}

TEST(FullDisk, DownloadFailsNamingTheArchiveAndKeepsTheGoodFiles) {
    const std::string body = pattern(4 * kRoom);
    std::string chunks;
    for (std::size_t at = 0; at < body.size(); at += 50000) {
        const std::string piece = body.substr(at, 50000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunks += size + piece + "\r\n";
    }
    struct Row {
        const char* name;
        Exchange reply;
    };
    const Row rows[] = {
        {"known length", reply(response("200 OK", body))},
        {"chunked",
         reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n")},
        {"until the close", replyAndClose("HTTP/1.1 200 OK\r\n\r\n" + body)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const SmallDisk disk(dir.file("disk"), kRoom);
        const std::string program = disk.path() + "/";
        writeFile(program + "good.zip", "an archive downloaded before");
        writeFile(program + "pkg.zip", "last run's pkg.zip");
        LoopbackServer server({row.reply});
        CurrentFolderGuard folder;

        BatchRun batch;
        const std::string error =
            batch.run({{"Package", server.url("/pkg.zip"), "files\\pkg.zip"}}, program);

        EXPECT_EQ(error, "Cannot write file \"" + program + "pkg.zip\". " + disk.fullReason());
        EXPECT_EQ(readFile(program + "good.zip"), "an archive downloaded before");
        EXPECT_TRUE(batch.view.log.empty()) << "no \"Downloaded\" line for a failed download";
        EXPECT_TRUE(batch.view.messages.empty());
        EXPECT_LE(fs::file_size(program + "pkg.zip"), body.size());
    }
}

TEST(FullDisk, AnnouncedBytesTakeNoRoomBeforeTheyArrive) {
    // A server announcing 60 MB onto a 64 MiB disk and sending 2 bytes.
    ScratchDir dir;
    const SmallDisk disk(dir.file("disk"), 64 * 1024 * 1024);
    if (disk.fullReason() != "No space left on device")
        GTEST_SKIP() << "needs a disk of its own (root, for a tmpfs)";
    LoopbackServer server({{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 60000000\r\n\r\nPK"),
                             Step::delay(100), Step::close()}}});
    net::TIdHTTP http;
    http.HandleRedirects = true;
    bool othersFit = false;
    http.OnWork = [&](net::TIdHTTP&, net::TWorkMode, std::int32_t count) {
        if (count != 2)
            return;
        // Another program wants most of the disk while the download waits for its bytes.
        try {
            writeFile(disk.path() + "/other.bin", std::string(50 * 1024 * 1024, 'o'));
            othersFit = true;
        } catch (const std::exception&) {
        }
    };
    std::string error;
    try {
        FileStream file = createFileForWriting(disk.path() + "/pkg.zip");
        http.Get(server.url("/pkg.zip"), file);
    } catch (const Error& e) {
        error = e.message();
    }
    EXPECT_TRUE(othersFit) << "the announced length took the room";
    EXPECT_EQ(error, "Connection Closed Gracefully."); // a body cut short is a failure
    EXPECT_EQ(readFile(disk.path() + "/pkg.zip"), "PK");
}

TEST(FullDisk, ExtractionLeavesTheGoodFileItWouldHaveReplaced) {
    // The room is counted before anything is written, so the disk fills meanwhile: the good
    // file's room counts as freed, but it is only free once the new file has replaced it.
    // Under the file-size limit the new file is larger than any file may be. One worker, so
    // the small files come before and after the large one, whatever the load.
    const bool ofItsOwn = SmallDisk::ofItsOwn();
    // Written as it inflates, and written behind on a second thread.
    for (const std::size_t size :
         {std::size_t{3 * kRoom / 4}, std::size_t{archive::kWriteBehindBytes}}) {
        SCOPED_TRACE(size);
        ScratchDir dir;
        ZipBuilder builder;
        builder.file("game/small.txt", "fits")
            .file("game/data.bin", pattern(size))
            .file("game/after.txt", "x");
        const std::string archive = dir.file("pkg.zip");
        writeFile(archive, builder.build());

        const auto room = static_cast<std::int64_t>(ofItsOwn ? size * 4 / 3 : size / 2);
        const std::string good = ofItsOwn ? std::string(size * 2 / 3, 'g') : "the good data.bin";
        const SmallDisk disk(dir.file("disk"), room);
        fs::create_directory(disk.path() + "/game");
        writeFile(disk.path() + "/game/data.bin", good);
        CurrentFolderGuard folder;

        std::vector<std::string> messages;
        archive::TZipMaster zip([&](const std::string& text) { messages.push_back(text); });
        zip.setEngineThreads(1);
        zip.setZipFilename(archive);
        ASSERT_EQ(zip.EntryCount(), 3);
        batch::extractAll(zip, disk.path());

        EXPECT_FALSE(zip.lastExtractionComplete());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "1 entry of \"" + archive +
                                   "\" was not extracted:\ngame/data.bin: " +
                                   "cannot be written: " + disk.fullReason());
        EXPECT_EQ(readFile(disk.path() + "/game/data.bin"), good);
        EXPECT_EQ(readFile(disk.path() + "/game/small.txt"), "fits");
        EXPECT_EQ(readFile(disk.path() + "/game/after.txt"), "x");
        EXPECT_EQ(leftOverTemporaries(disk.path()), std::vector<std::string>{});
    }
}

std::string grouped(std::uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

// Counted before the first byte: an archive that does not fit writes nothing at all, named
// with the room it needs and the room there is; files it replaces count as freed, files kept
// as needing nothing.
TEST(FullDisk, AnArchiveThatDoesNotFitWritesNothing) {
    if (!SmallDisk::ofItsOwn())
        GTEST_SKIP() << "needs a disk of its own (root, for a tmpfs)";
    constexpr std::size_t kPiece = kRoom / 8 + 1000; // not a whole number of blocks
    ZipBuilder builder;
    for (int i = 0; i < 4; ++i)
        builder.file("game/part" + std::to_string(i) + ".bin", pattern(kPiece));
    builder.file("game/", "");
    ZipEntry zeros;
    zeros.name = "zeros.bin";
    zeros.data = std::string(4 * kRoom, '\0');
    zeros.method = 12;
    zeros.rawData = bzip2(zeros.data);
    ZipBuilder bzipped;
    bzipped.add(zeros);
    struct Row {
        const char* name;
        ZipBuilder& archive;
        bool oldParts; // the four parts are on the disk already, each as large
        bool overwrite;
        bool fits;
    };
    Row rows[] = {
        {"four parts beside four others as large", builder, false, true, false},
        {"a small bzip2 entry larger than the disk", bzipped, false, true, false},
        {"four parts over four as large", builder, true, true, true},
        {"four parts kept, none overwritten", builder, true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const std::string archive = dir.file("pkg.zip");
        writeFile(archive, row.archive.build());
        const SmallDisk disk(dir.file("disk"), kRoom);
        fs::create_directory(disk.path() + "/game");
        for (int i = 0; i < 4; ++i) {
            const std::string old = row.oldParts ? "part" : "other";
            writeFile(disk.path() + "/game/" + old + std::to_string(i) + ".bin",
                      std::string(kPiece, 'o'));
        }
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(disk.path().c_str(), &fs), 0);
        const std::uint64_t free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
        CurrentFolderGuard folder;

        std::vector<std::string> messages;
        archive::TZipMaster zip([&](const std::string& text) { messages.push_back(text); });
        zip.setZipFilename(archive);
        zip.FSpecArgs().push_back("*.*");
        zip.setExtrBaseDir(disk.path());
        zip.ExtrOptions().add(archive::ExtrOpts::ExtrDirNames);
        if (row.overwrite)
            zip.ExtrOptions().add(archive::ExtrOpts::ExtrOverWrite);
        zip.ExtractFiles();

        std::set<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(disk.path()))
            names.insert(item.path().filename().string());
        if (row.fits) {
            EXPECT_TRUE(zip.lastExtractionComplete());
            EXPECT_EQ(messages, std::vector<std::string>{});
            const std::string part = readFile(disk.path() + "/game/part0.bin");
            EXPECT_EQ(part, row.overwrite ? pattern(kPiece) : std::string(kPiece, 'o'));
            continue;
        }
        const std::uint64_t block = fs.f_frsize;
        const std::uint64_t needed =
            &row.archive == &builder ? 4 * ((kPiece + block - 1) / block * block) : 4 * kRoom;
        EXPECT_EQ(messages, std::vector<std::string>{"Nothing was extracted from \"" + archive +
                                                     "\": not enough room: its files need " +
                                                     grouped(needed) + " bytes, and the disk has " +
                                                     grouped(free) + " bytes free"});
        EXPECT_EQ(names, (std::set<std::string>{"game", "other0.bin", "other1.bin", "other2.bin",
                                                "other3.bin"}))
            << "nothing written, not even a temporary file";
    }
}

} // namespace
} // namespace korvane::test
