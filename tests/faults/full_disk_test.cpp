// A disk that fills up while a body is written and while an entry is extracted: a clear
// error naming the file, the good files already there untouched, nothing taken for success.
#include "archive/entry_decoder.h"
#include "batch_run.h"
#include "bzip2_streams.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "room_check.h"
#include "scratch_dir.h"
#include "small_disk.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    if (const std::string why = SmallDisk::unavailable(); !why.empty())
        GTEST_SKIP() << why;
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
        const std::string program = disk.file("");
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
        EXPECT_EQ(readFile(program + "pkg.zip"), "last run's pkg.zip")
            << "kept: the new one is cut";
        EXPECT_LE(fs::file_size(program + "pkg.zip.part"), body.size());
    }
}

TEST(FullDisk, AnnouncedBytesTakeNoRoomBeforeTheyArrive) {
    // A server announcing 60 MB onto a 64 MiB disk and sending 2 bytes.
    if (const std::string why = SmallDisk::noneOfItsOwn(); !why.empty())
        GTEST_SKIP() << why;
    ScratchDir dir;
    const SmallDisk disk(dir.file("disk"), 64 * 1024 * 1024);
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
            writeFile(disk.file("other.bin"), std::string(50 * 1024 * 1024, 'o'));
            othersFit = true;
        } catch (const std::exception&) {
        }
    };
    std::string error;
    try {
        FileStream file = createFileForWriting(disk.file("pkg.zip"));
        http.Get(server.url("/pkg.zip"), file);
    } catch (const Error& e) {
        error = e.message();
    }
    EXPECT_TRUE(othersFit) << "the announced length took the room";
    EXPECT_EQ(error, "Connection Closed Gracefully."); // a body cut short is a failure
    EXPECT_EQ(readFile(disk.file("pkg.zip")), "PK");
}

TEST(FullDisk, ExtractionLeavesTheGoodFileItWouldHaveReplaced) {
    // The room is counted before anything is written, so the disk fills meanwhile: the good
    // file's room counts as freed, but it is only free once the new file has replaced it.
    // Under the file-size limit the new file is larger than any file may be. One worker, so
    // the small files come before and after the large one, whatever the load.
    if (const std::string why = SmallDisk::unavailable(); !why.empty())
        GTEST_SKIP() << why;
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
        fs::create_directory(disk.file("game"));
        writeFile(disk.file("game/data.bin"), good);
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
        EXPECT_EQ(readFile(disk.file("game/data.bin")), good);
        EXPECT_EQ(readFile(disk.file("game/small.txt")), "fits");
        EXPECT_EQ(readFile(disk.file("game/after.txt")), "x");
        EXPECT_EQ(leftOverTemporaries(disk.path()), std::vector<std::string>{});
    }
}

// Counted before the first byte (room_check.h).
TEST(FullDisk, AnArchiveThatDoesNotFitWritesNothing) {
    if (const std::string why = SmallDisk::noneOfItsOwn(); !why.empty())
        GTEST_SKIP() << why;
    constexpr std::size_t kPiece = kRoom / 8 + 1000; // not a whole number of blocks
    ZipBuilder builder;
    for (int i = 0; i < 4; ++i)
        builder.file("game/part" + std::to_string(i) + ".bin", pattern(kPiece));
    builder.file("game/", "");
    const std::string parts = builder.build();
    // Small files take a whole block each, and free one when replaced: 32 of them over
    // themselves fit, one by one, on a disk with room for 16 new blocks.
    constexpr std::size_t kSmall = 100;
    ZipBuilder smallBuilder;
    for (int i = 0; i < 32; ++i)
        smallBuilder.file("game/part" + std::to_string(i) + ".bin", pattern(kSmall));
    const std::string smallParts = smallBuilder.build();
    struct Row {
        const char* name;
        RoomCase room;
    };
    const Row rows[] = {
        {"four parts beside four others as large",
         {.archive = parts,
          .disk = kRoom,
          .piece = kPiece,
          .overwrite = true,
          .sizes = {kPiece, kPiece, kPiece, kPiece}}},
        {"four parts over four as large",
         {.archive = parts,
          .disk = kRoom,
          .piece = kPiece,
          .oldParts = true,
          .overwrite = true,
          .part0 = pattern(kPiece)}},
        {"four parts kept, none overwritten",
         {.archive = parts,
          .disk = kRoom,
          .piece = kPiece,
          .oldParts = true,
          .part0 = std::string(kPiece, 'o')}},
        {"32 small files over themselves, the disk all but full",
         {.archive = smallParts,
          .disk = kRoom,
          .files = 32,
          .piece = kSmall,
          .oldParts = true,
          .overwrite = true,
          .filler = kRoom / 4,
          .part0 = pattern(kSmall)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expectRoomCounted(row.room);
    }
}

// A small bzip2 entry counts at the size it records, not at its few compressed bytes.
TEST(FullDisk, ASmallBzip2EntryLargerThanTheDiskWritesNothing) {
    if (const std::string why = SmallDisk::noneOfItsOwn(); !why.empty())
        GTEST_SKIP() << why;
    const Bzip2BlockBits block = bzip2BlocksOf(sampleBzip2Stream()).at(0);
    ZipEntry text;
    text.name = "text.txt";
    for (int i = 0; i < 12; ++i)
        text.data += sampleBzip2Text();
    ASSERT_GT(text.data.size(), 4 * kRoom);
    text.method = 12;
    text.rawData = bzip2StreamOf(std::vector<Bzip2BlockBits>(12, block), '1');
    ZipBuilder bzipped;
    bzipped.add(text);
    expectRoomCounted({.archive = bzipped.build(),
                       .disk = kRoom,
                       .piece = kRoom / 8 + 1000,
                       .overwrite = true,
                       .sizes = {text.data.size()}});
}

} // namespace
} // namespace korvane::test
