// Tests of korvane-cli fetch.
#include "cli/cli.h"

#include "cli_runner.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "support/os_message.h"
#include "test_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::cli {
namespace {

using namespace korvane::test;

using Result = CliResult;

// Passes showProgress as runCli's err option. ProgressLineOnATerminal sets it and expects the
// progress line on standard error.
Result fetch(const std::vector<std::string>& args, bool showProgress = false) {
    std::vector<std::string> all{"fetch"};
    all.insert(all.end(), args.begin(), args.end());
    return runCli(all, {.err = showProgress});
}

TEST(CliFetch, WritesTheFinalBodyAfterRedirectsAndSaysNothing) {
    // The body of the 302 ("not this") must never reach the file; only the body at the Location
    // target is written.
    LoopbackServer server({reply(response("302 Found", "not this", "Location: /real.zip\r\n")),
                           reply(response("200 OK", "the archive"))});
    ScratchDir dir;
    // An existing file is emptied first.
    writeFile(dir.file("out.zip"), "old content that is longer than the new one");
    const Result result = fetch({server.url("/list"), dir.file("out.zip")});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(dir.file("out.zip")), "the archive");
}

TEST(CliFetch, FailuresAsTheErrorDisplayShowsThem) {
    ScratchDir dir;
    struct Row {
        const char* name;
        std::vector<Exchange> script;
        std::string address; // empty: the server's /file
        std::string err;
        std::string fileAfter;
    };
    // The refused row targets a port taken from unusedPort. The https row gets no server exchange
    // at all. The cut-short row promises 100 bytes, sends 4 and closes, and those 4 bytes stay in
    // the file. The endless head offers up to 2^30 header lines, but the fetch stops at a
    // 1048576-byte head limit. The loop row scripts 15 redirects back to /file, and the fetch
    // gives up before using them all.
    const Row rows[] = {
        {"error status gets a full stop",
         {reply(response("404 Not Found", "page"))},
         "",
         "HTTP/1.1 404 Not Found.\n",
         ""},
        {"refused ends in a full stop already",
         {},
         "http://127.0.0.1:" + std::to_string(unusedPort()) + "/",
         "Socket Error # 10061\r\nConnection refused.\n",
         ""},
        {"https", {}, "https://127.0.0.1/", "IOHandler value is not valid.\n", ""},
        {"cut short keeps what came",
         {{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome"), Step::close()}}},
         "",
         "Connection Closed Gracefully.\n",
         "some"},
        {"endless head",
         {{{Step::send("HTTP/1.1 200 OK\r\n"),
            Step::sendCopies("X-Again: and again\r\n", 1 << 30)}}},
         "",
         "The response head is longer than 1048576 bytes.\n",
         ""},
        {"redirect loop",
         std::vector<Exchange>(15, reply(response("302 Found", "", "Location: /file\r\n"))), "",
         "Too many redirects.\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server(row.script);
        // An empty address means the row uses the server's /file path.
        const Result result =
            fetch({row.address.empty() ? server.url("/file") : row.address, dir.file("f")});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(readFile(dir.file("f")), row.fileAfter);
    }
}

// The file comes first: without it nothing is asked of the server.
TEST(CliFetch, AFileThatCannotBeCreatedFailsBeforeTheRequest) {
    // The server is scripted but must never be asked, because the target file cannot be created.
    LoopbackServer server({reply(response("200 OK", "x"))});
    ScratchDir dir;
    const std::string path = dir.file("no-folder/none.zip");
    const Result result = fetch({server.url("/"), path});
    EXPECT_EQ(result.code, 1);
    // The OS message comes from the test system's missing-folder error, so the expected text
    // matches each platform.
    EXPECT_EQ(result.err, "Cannot create file \"" + path + "\". " +
                              osMessage(test::system::missingFolderError()) + ".\n");
    EXPECT_TRUE(server.requests().empty());
}

TEST(CliFetch, WrongArgumentsGiveTheUsage) {
    // Zero, one and three arguments are all wrong for fetch.
    for (const auto& args :
         {std::vector<std::string>{}, {"http://127.0.0.1/"}, {"http://127.0.0.1/", "a", "b"}}) {
        SCOPED_TRACE(args.size());
        const Result result = fetch(args);
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.err.find("usage: korvane-cli fetch URL FILE"), std::string::npos);
    }
}

TEST(CliFetch, ProgressLineOnATerminal) {
    const std::string body(70000, 'z');
    // The head is sent first, then a 20 ms pause, then the 70000-byte body.
    LoopbackServer server({{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n"),
                             Step::delay(20), Step::send(body)}}});
    ScratchDir dir;
    const Result result = fetch({server.url("/big"), dir.file("big")}, true);
    EXPECT_EQ(result.code, 0);
    // Progress is reported at 32768 and 65536 bytes and then at the end. The percentage is cut
    // down, not rounded: 32768/70000 is 46.8% and shows as 46, and 65536/70000 is 93.6% and shows
    // as 93. Each update starts with \r and ends with ESC[K to clear the rest of the line, and
    // only the final update ends with a newline.
    EXPECT_EQ(result.err, "\r32768 bytes of 70000 (46%)\x1b[K"
                          "\r65536 bytes of 70000 (93%)\x1b[K"
                          "\r70000 bytes of 70000 (100%)\x1b[K\n");
    EXPECT_EQ(readFile(dir.file("big")), body);
}

} // namespace
} // namespace korvane::cli
