// Downloads onto a FAT32 card: FAT cannot extend a file without writing zeros (fusefat
// refuses it), so the body is written as it comes; a file that was there is replaced whole.
#include "batch_run.h"
#include "fat_fixture.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "zip_builder.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

using FatDownload = FatTest;

// Builds a chunked response: each piece of at most piece bytes is preceded by its length in hex
// and CRLF, followed by CRLF, and a zero-length chunk ends it. For example, 700000 bytes in pieces
// of 50000 give 14 chunks of "c350". In pieces of 65536 they give 10 full chunks and a last one of
// 44640 bytes, "ae60".
std::string chunked(const std::string& body, std::size_t piece) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(FatDownload, BodiesOfKnownLengthAndChunkedLandWholeAlsoOverALongerFile) {
    // The body is 700000 bytes, shorter than the 900000-byte files two rows write first, so any
    // leftover tail would show in the comparison and in the printed size.
    const std::string body = noise(700000, 5);
    struct Row {
        const char* name;
        Exchange reply;
        std::string before; // what the file held, "" for no file
    };
    // The last row sends neither a length nor chunking: the body ends when the server closes, and
    // it lands over a 5-byte file.
    const Row rows[] = {
        {"known length", reply(response("200 OK", body)), ""},
        {"chunked", reply(chunked(body, 50000)), ""},
        {"known length over a longer file", reply(response("200 OK", body)), noise(900000, 6)},
        {"chunked over a longer file", reply(chunked(body, 65536)), noise(900000, 7)},
        {"until the close over a shorter file", replyAndClose("HTTP/1.1 200 OK\r\n\r\n" + body),
         "short"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes its own file, pkg0.zip to pkg4.zip.
        const std::string path = card->file("pkg" + std::to_string(n++) + ".zip");
        if (!row.before.empty()) {
            writeFile(path, row.before);
            card->remount(); // the old bytes are on the image, not in a cache
        }
        LoopbackServer server({row.reply});
        net::TIdHTTP http;
        http.HandleRedirects = true;
        std::string error;
        // Any Error from creating, downloading or closing is kept as text, so the row fails with
        // that message instead of ending the test.
        try {
            FileStream file = createFileForWriting(path);
            http.Get(server.url("/pkg.zip"), file);
            // close is inside the try so that an error on closing is caught and reported too.
            file.close();
        } catch (const Error& e) {
            error = e.message();
        }
        EXPECT_EQ(error, "");
        // The remount makes the read below come from the image rather than from a cache.
        card->remount();
        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing 700000 bytes; the
        // file size is printed instead.
        EXPECT_TRUE(readFile(path) == body) << fs::file_size(path) << " bytes";
    }
}

// Both runs use the same program and emus folders. The second must download both packages again
// and unpack them over the first run's files, with the same logs and files.
TEST_F(FatDownload, TheBatchDownloadsAndUnpacksOntoTheCardTwiceOver) {
    ZipBuilder first;
    first.file("gpfce/README.txt", "GPFCE\n").file("gpfce/gpfce.gpe", noise(200000, 1));
    ZipBuilder second;
    second.folder("picodrive/")
        .file("picodrive/PicoDrive.gpe", noise(150000, 2))
        .file("picodrive/skins/default.txt", letterLines(40000, 3));
    const std::string packages[] = {first.build(), second.build()};
    LoopbackServer server([&](const std::string& request) {
        // The request line picks the package: a request starting with "GET /picodrive" gets the
        // second, any other the first.
        return reply(response("200 OK", packages[request.find("GET /picodrive") == 0 ? 1 : 0]));
    });
    const std::string program = card->file("program/");
    fs::create_directory(program);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        BatchRun batch;
        const std::string error =
            batch.run({{"GPFCE", server.url("/gpfce.zip"), "gpfce.zip"},
                       {"PicoDrive", server.url("/picodrive.zip"), "files\\picodrive.zip"}},
                      program, card->file("emus"));
        EXPECT_EQ(error, "");
        EXPECT_EQ(batch.view.log,
                  (std::vector<std::string>{"[+] GPFCE Downloaded", "[+] PicoDrive Downloaded"}));
        // Google Test builds the text after << only when the check fails, so front() is reached
        // only when messages is not empty.
        EXPECT_TRUE(batch.view.messages.empty()) << batch.view.messages.front();
        // The current folder is moved off the card before the card is remounted.
        setCurrentFolder(dir.path());
        card->remount();
        EXPECT_TRUE(readFile(program + "gpfce.zip") == packages[0]);
        EXPECT_TRUE(readFile(program + "picodrive.zip") == packages[1]);
        EXPECT_EQ(readFile(card->file("emus/gpfce/README.txt")), "GPFCE\n");
        EXPECT_TRUE(readFile(card->file("emus/gpfce/gpfce.gpe")) == noise(200000, 1));
        EXPECT_TRUE(readFile(card->file("emus/picodrive/PicoDrive.gpe")) == noise(150000, 2));
        EXPECT_TRUE(readFile(card->file("emus/picodrive/skins/default.txt")) ==
                    letterLines(40000, 3));
    }
}

// fusefat refuses a write it has no cluster for with "Operation not permitted": a full card
// says it is full, for a download and an entry alike.
TEST_F(FatDownload, AFullCardSaysItIsFull) {
    {
        // Fills the card: 1 MiB blocks are written until write returns 0 or -1.
        const int fd = ::open(card->file("filler.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(1 << 20, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    const std::string body = noise(300000, 4);
    LoopbackServer server([&](const std::string&) { return reply(response("200 OK", body)); });
    net::TIdHTTP http;
    try {
        FileStream file = createFileForWriting(card->file("pkg.zip"));
        http.Get(server.url("/pkg.zip"), file);
        // Reaching this line means the download did not fail on a full card.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The message names the file and says "No space left on device", even though fusefat
        // answers such a write with "Operation not permitted".
        EXPECT_EQ(e.message(),
                  "Cannot write file \"" + card->file("pkg.zip") + "\". No space left on device");
    }
    // Room for a few files, not for the entry's bytes.
    fs::resize_file(card->file("filler.bin"), fs::file_size(card->file("filler.bin")) - 65536);
    // The 300000-byte entry cannot fit in the 65536 bytes freed above.
    writeFile(dir.file("full.zip"), ZipBuilder().file("game.bin", body).build());
    extract(dir.file("full.zip"), card->file("emus"));
    // The extraction does not stop: the refused entry is reported in one message, with the same
    // reason as the download.
    EXPECT_EQ(messages, std::vector<std::string>{"1 entry of \"" + dir.file("full.zip") +
                                                 "\" was not extracted:\ngame.bin: cannot be "
                                                 "written: No space left on device"});
}

// A card's names fold case, and fusefat gives each spelling its own file number, so neither
// a row's local name nor an entry in another case may replace what the program folder holds.
TEST_F(FatDownload, TheProgramsOwnFilesOnTheCardStayWhateverTheSpelling) {
    const std::string program = card->file("program/");
    fs::create_directory(program);
    // The program's own files are written on the card in lower case. Each local name below differs
    // from one of them only in case, or in case and an "x:\" prefix.
    writeFile(program + "korvane-cli", "the program");
    writeFile(program + "README.md", "the readme");
    const std::string package = ZipBuilder()
                                    .file("KORVANE-CLI", "from the server")
                                    .file("readme.md", "from the server")
                                    .file("game.gpe", "game")
                                    .build();
    LoopbackServer server([&](const std::string&) { return reply(response("200 OK", package)); });
    // Each of these local names maps, through archiveFileName, onto korvane-cli or README.md. The
    // run must fail with the message about the program's own files.
    for (const std::string local : {"KORVANE-CLI", "Korvane-Cli", "readme.md", "x:\\README.MD"}) {
        SCOPED_TRACE(local);
        BatchRun batch;
        EXPECT_EQ(batch.run({{"Evil", server.url("/evil.zip"), local}}, program),
                  "Cannot create file \"" + program + batch::archiveFileName(local) +
                      "\". One of the program's own files");
    }
    // The check comes before any fetch: across the four runs no request reached the server.
    EXPECT_TRUE(server.requests().empty()) << "nothing is fetched";
    BatchRun batch;
    EXPECT_EQ(batch.run({{"Evil", server.url("/evil.zip"), "evil.zip"}}, program), "");
    // Under a harmless local name the package is fetched. Its KORVANE-CLI and readme.md entries
    // are refused, and game.gpe lands.
    EXPECT_EQ(batch.view.messages,
              std::vector<std::string>{"2 entries of \"" + program +
                                       "evil.zip\" were not extracted:\nKORVANE-CLI: one of the "
                                       "program's own files\nreadme.md: one of the program's own "
                                       "files"});
    setCurrentFolder(dir.path());
    card->remount();
    // After the remount, the program's files still hold their old bytes.
    EXPECT_EQ(readFile(program + "korvane-cli"), "the program");
    EXPECT_EQ(readFile(program + "README.md"), "the readme");
    EXPECT_EQ(readFile(program + "game.gpe"), "game");
}

} // namespace
} // namespace korvane::test
