#include "failing_stream.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "net/net_error.h"
#include "scratch_dir.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "support/os_message.h"
#include "test_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>
#include <vector>

using korvane::MemoryStream;
using korvane::net::HttpError;
using korvane::net::TIdHTTP;
using korvane::net::TWorkMode;
using namespace korvane::test;

namespace {

// What one Get left behind.
struct Outcome {
    std::string body;
    std::string error; // empty on success
    std::vector<std::int32_t> reports;
    std::vector<std::int32_t> lengths; // responseContentLength() at each report
};

Outcome get(TIdHTTP& http, const std::string& address, bool redirects = true) {
    Outcome outcome;
    http.HandleRedirects = redirects;
    http.OnWork = [&](TIdHTTP& sender, TWorkMode mode, std::int32_t count) {
        EXPECT_EQ(mode, TWorkMode::wmRead);
        outcome.reports.push_back(count);
        outcome.lengths.push_back(sender.responseContentLength());
    };
    MemoryStream target;
    try {
        http.Get(address, target);
    } catch (const korvane::Error& e) {
        outcome.error = e.message();
    }
    outcome.body = target.data();
    return outcome;
}

std::string head(const std::string& target, const std::string& host,
                 const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + host +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
           extra + "\r\n";
}

std::string hostOf(const LoopbackServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// A target that keeps only its size and last ten bytes, for bodies too big to hold.
class TailStream final : public korvane::Stream {
public:
    std::int64_t position() const override { return m_position; }
    void seek(std::int64_t position) override { m_position = position; }
    std::int64_t size() const override { return m_size; }
    void setSize(std::int64_t size) override { m_size = size; }
    void write(const char* data, std::size_t length) override {
        const std::size_t kept = std::min<std::size_t>(length, 10);
        m_tail.append(data + length - kept, kept);
        if (m_tail.size() > 10)
            m_tail.erase(0, m_tail.size() - 10);
        m_position += static_cast<std::int64_t>(length);
        m_size = std::max(m_size, m_position);
    }
    const std::string& tail() const { return m_tail; }

private:
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
    std::string m_tail;
};

std::string chunked(const std::vector<std::string>& chunks) {
    std::string body;
    char size[32];
    for (const auto& chunk : chunks) {
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        body += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    return body + "0\r\n\r\n";
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Responses fed in random slices: what lands in the target and how the retrieval ends.
TEST(HttpClientBody, ResponsesInRandomSlices) {
    const std::string big = pattern(70000);
    struct Row {
        const char* name;
        std::string raw;
        bool closeAfter;
        std::string body;
        std::string error;
    };
    const Row rows[] = {
        {"content length", response("200 OK", big), false, big, ""},
        {"content length 0", response("200 OK", ""), false, "", ""},
        {"204 leaves the target alone", "HTTP/1.1 204 No Content\r\n\r\n", false, "", ""},
        {"chunked", kChunkedHead + chunked({"first ", pattern(40000), "last"}), false,
         "first " + pattern(40000) + "last", ""},
        {"chunked with extensions and upper-case size",
         kChunkedHead + "A;name=value\r\n0123456789\r\n0\r\n\r\n", false, "0123456789", ""},
        {"until close", "HTTP/1.1 200 OK\r\n\r\n" + big, true, big, ""},
        {"100 Continue passed over",
         "HTTP/1.1 100 Continue\r\n\r\n" + response("200 OK", "after continue"), false,
         "after continue", ""},
        {"103 Early Hints passed over",
         "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" +
             response("200 OK", "after hints"),
         false, "after hints", ""},
        {"101 is no success", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", true, "",
         "HTTP/1.1 101 Switching Protocols"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, "abc", ""},
        {"length with blanks around", "HTTP/1.1 200 OK\r\nContent-Length:   4  \r\n\r\nabcd", false,
         "abcd", ""},
        {"length not a number reads until close",
         "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nwhole body", true, "whole body", ""},
        {"known length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", true,
         "half", "Connection Closed Gracefully."},
        {"chunked cut short", kChunkedHead + "10\r\n0123456789", true, "0123456789",
         "Connection Closed Gracefully."},
        {"chunked cut before the last chunk", kChunkedHead + "3\r\nabc\r\n", true, "abc",
         "Connection Closed Gracefully."},
        {"close before a status line", "", true, "", "Connection Closed Gracefully."},
        {"2xx head cut off", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", true, "",
         "Undefined situation"},
        {"404 with body", response("404 Not Found", "<html>gone</html>"), false, "",
         "HTTP/1.1 404 Not Found"},
        {"500 chunked body",
         "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked({"oops"}),
         false, "", "HTTP/1.1 500 Internal Server Error"},
        {"401 not answered", response("401 Unauthorized", "", "WWW-Authenticate: Basic\r\n"), false,
         "", "HTTP/1.1 401 Unauthorized"},
        {"status without a code", "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n", false, "",
         "HTTP/1.1 OK"},
        {"status line too long", "HTTP/1.1 200 " + std::string(16400, 'x') + "\r\n\r\n", false, "",
         "Max line length exceeded."},
        {"header line too long",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(16400, 'y') + "\r\n\r\n", false, "",
         "Max line length exceeded."},
        {"chunk size 0x5 refused", kChunkedHead + "0x5\r\nhello\r\n0\r\n\r\n", false, "",
         "Invalid chunk size in the response: \"0x5\""},
        {"chunk size 3zz refused", kChunkedHead + "3zz\r\nabc\r\n0\r\n\r\n", false, "",
         "Invalid chunk size in the response: \"3zz\""},
        {"chunk size with blanks before its extension",
         kChunkedHead + "3 \t;ext\r\nabc\r\n2  \r\nde\r\n0\r\n\r\n", false, "abcde", ""},
        {"chunk size with leading zeros", kChunkedHead + "0000000000000005\r\nhello\r\n00\r\n\r\n",
         false, "hello", ""},
        {"chunk size too large even without its zeros",
         kChunkedHead + "0010000000000000000\r\nx\r\n", false, "",
         "Invalid chunk size in the response: \"0010000000000000000\""},
        // The bytes after the announced length must stay out of the body.
        {"length with leading zeros",
         "HTTP/1.1 200 OK\r\nContent-Length: 00000000000000005\r\n\r\nhelloEXTRA", true, "hello",
         ""},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked({"hello", "world"}),
         false, "helloworld", ""},
        {"chunked wins over a length given first",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" +
             chunked({"whole"}),
         false, "whole", ""},
    };
    for (const Row& row : rows) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(row.name) + ", seed " + std::to_string(seed));
            LoopbackServer server({replySliced(row.raw, seed, row.closeAfter)});
            TIdHTTP http;
            const Outcome outcome = get(http, server.url("/file"));
            EXPECT_EQ(outcome.error, row.error);
            EXPECT_EQ(outcome.body, row.body);
        }
    }
}

// A file target takes large bodies through a pipe: the same bytes, the same endings, and
// reports that still cover at most one block each.
TEST(HttpClientBody, LargeBodiesIntoAFile) {
    const std::string body = pattern((1 << 20) + 1000);
    const std::string length = std::to_string(body.size());
    const std::string lengthHead = "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n";
    const std::string plainHead = "HTTP/1.1 200 OK\r\n\r\n";
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::size_t kept; // bytes of body the file holds
        std::string error;
        bool wholeBlocks; // read until the close: reports only at whole blocks
        std::int32_t lastReport;
    };
    const auto whole = static_cast<std::int32_t>(body.size());
    const std::int32_t wholeInBlocks = whole - whole % 32768;
    const Row rows[] = {
        {"known length in pieces",
         {Step::send(lengthHead), Step::delay(20), Step::send(body.substr(0, 300000)),
          Step::delay(20), Step::send(body.substr(300000))},
         body.size(),
         "",
         false,
         whole},
        {"known length, a piece with the head",
         {Step::send(lengthHead + body.substr(0, 1000)), Step::delay(20),
          Step::send(body.substr(1000))},
         body.size(),
         "",
         false,
         whole},
        {"known length cut short",
         {Step::send(lengthHead), Step::delay(20), Step::send(body.substr(0, 600000)),
          Step::close()},
         600000,
         "Connection Closed Gracefully.",
         false,
         589824},
        {"reset in mid-body",
         {Step::send(lengthHead), Step::delay(20), Step::send(body.substr(0, 400000)),
          Step::delay(100), Step::reset()},
         400000,
         "Socket Error # 10054\r\nConnection reset by peer.",
         false,
         393216},
        {"one large chunk, then a small one",
         {Step::send(kChunkedHead), Step::delay(20),
          Step::send(chunked({body.substr(0, body.size() - 10), body.substr(body.size() - 10)}))},
         body.size(),
         "",
         false,
         10},
        {"until close",
         {Step::send(plainHead), Step::delay(20), Step::send(body), Step::close()},
         body.size(),
         "",
         true,
         wholeInBlocks},
        {"until close, a piece with the head",
         {Step::send(plainHead + body.substr(0, 5000)), Step::delay(20),
          Step::send(body.substr(5000)), Step::close()},
         body.size(),
         "",
         true,
         wholeInBlocks},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        LoopbackServer server({{row.steps}});
        TIdHTTP http;
        http.HandleRedirects = true;
        std::vector<std::int32_t> reports;
        http.OnWork = [&](TIdHTTP&, TWorkMode, std::int32_t count) { reports.push_back(count); };
        std::string error;
        {
            korvane::FileStream file = korvane::createFileForWriting(dir.file("body"));
            try {
                http.Get(server.url("/"), file);
            } catch (const korvane::Error& e) {
                error = e.message();
            }
        }
        EXPECT_EQ(error, row.error);
        EXPECT_TRUE(readFile(dir.file("body")) == body.substr(0, row.kept));
        std::int32_t before = 0;
        for (const auto count : reports) {
            if (count < before) // a new chunk counts from 0
                before = 0;
            if (row.wholeBlocks) {
                EXPECT_EQ(count - before, 32768);
            }
            EXPECT_GT(count, before);
            EXPECT_LE(count - before, 32768);
            before = count;
        }
        EXPECT_EQ(before, row.lastReport);
    }
}

TEST(HttpClientBody, BodyGoesInAtTheTargetsPositionAndIsCutBackThere) {
    LoopbackServer server({reply(response("200 OK", "body"))});
    TIdHTTP http;
    MemoryStream target;
    target.write("KEEP-and-stale-tail", 19);
    target.seek(4);
    http.Get(server.url("/"), target);
    EXPECT_EQ(target.data(), "KEEPbody");
}

TEST(HttpClientBody, ResetInMidBodyKeepsTheBytesReceived) {
    LoopbackServer server({{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart"),
                             Step::delay(100), Step::reset()}}});
    TIdHTTP http;
    const Outcome outcome = get(http, server.url("/"));
    EXPECT_EQ(outcome.error, "Socket Error # 10054\r\nConnection reset by peer.");
    EXPECT_EQ(outcome.body, "part");
}

TEST(HttpClientBody, FailedTargetWriteFailsTheRetrieval) {
    const std::string body = pattern(100000);
    LoopbackServer server({reply(response("200 OK", body)), reply(response("200 OK", "next"))});
    TIdHTTP http;
    http.HandleRedirects = true;
    FailingStream target(50000);
    try {
        http.Get(server.url("/big"), target);
        FAIL() << "a failed write must not succeed";
    } catch (const korvane::FileError& e) {
        EXPECT_EQ(e.message(), "Cannot write file \"/failing/target.bin\". " +
                                   korvane::osMessage(korvane::diskFullError()));
    }
    EXPECT_EQ(target.data(), body.substr(0, 50000));
    // The connection was left mid-body: the next retrieval must not read the rest as a head.
    EXPECT_EQ(get(http, server.url("/next")).body, "next");
    EXPECT_EQ(server.connectionCount(), 2);
}

// The progress rules, with the body paced so that what comes with the head is known.
TEST(HttpClientProgress, ReportsPerBlockWithTheCountingRules) {
    const std::string body = pattern(100000);
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::int32_t> reports;
        std::int32_t contentLength;
        std::string error;
    };
    const std::string lengthHead = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    const std::string plainHead = "HTTP/1.1 200 OK\r\n\r\n";
    const Row rows[] = {
        {"known length: what came with the head, then blocks",
         {Step::send(lengthHead + body.substr(0, 1000)), Step::delay(50),
          Step::send(body.substr(1000))},
         {1000, 33768, 66536, 99304, 100000},
         100000,
         ""},
        {"until close: whole blocks only, the last piece unreported",
         {Step::send(plainHead), Step::delay(20), Step::send(body), Step::close()},
         {32768, 65536, 98304},
         -1,
         ""},
        {"known length cut short: the rest unreported",
         {Step::send(lengthHead), Step::delay(20), Step::send(body.substr(0, 40000)),
          Step::close()},
         {32768},
         100000,
         "Connection Closed Gracefully."},
        {"chunked: the count starts again with every chunk",
         {Step::send(kChunkedHead), Step::delay(20), Step::send("9c40\r\n"), Step::delay(20),
          Step::send(body.substr(0, 40000) + "\r\n"), Step::delay(20), Step::send("5\r\n"),
          Step::delay(20), Step::send("abcde\r\n0\r\n\r\n")},
         {32768, 40000, 5},
         -1,
         ""},
        {"404 body is reported too",
         {Step::send("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\ngone!")},
         {5},
         5,
         "HTTP/1.1 404 Not Found"},
        {"length 0: no report", {Step::send(response("200 OK", ""))}, {}, 0, ""},
        {"204: no report",
         {Step::send("HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n")},
         {},
         7,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({{row.steps}});
        TIdHTTP http;
        const Outcome outcome = get(http, server.url("/"));
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.reports, row.reports);
        for (const auto length : outcome.lengths)
            EXPECT_EQ(length, row.contentLength);
        EXPECT_EQ(http.responseContentLength(), row.contentLength);
    }
}

// However much the receive buffer holds, no report covers more than one block.
TEST(HttpClientProgress, NoReportCoversMoreThan32768Bytes) {
    const std::string body = pattern(300000);
    const std::string lengthHead = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n";
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::string error;
    };
    const Row rows[] = {
        {"known length, all sent with the head", {Step::send(lengthHead + body)}, ""},
        {"one chunk arriving after the head",
         {Step::send(kChunkedHead), Step::delay(20),
          Step::send("493e0\r\n" + body + "\r\n0\r\n\r\n")},
         ""},
        {"error body sent with the head",
         {Step::send("HTTP/1.1 404 Not Found\r\nContent-Length: 300000\r\n\r\n" + body)},
         "HTTP/1.1 404 Not Found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({{row.steps}});
        TIdHTTP http;
        const Outcome outcome = get(http, server.url("/"));
        EXPECT_EQ(outcome.error, row.error);
        ASSERT_FALSE(outcome.reports.empty());
        std::int32_t before = 0;
        for (const auto count : outcome.reports) {
            EXPECT_GT(count, before);
            EXPECT_LE(count - before, 32768);
            before = count;
        }
        EXPECT_EQ(outcome.reports.back(), 300000);
    }
}

// A body past 2 GiB: framed by its length all the same, while the 32-bit length the handler
// sees is -1 and the count stops short of wrapping.
TEST(HttpClientProgress, BodyBeyond2GiBIsFramedByItsLength) {
    const std::int64_t length = (std::int64_t{1} << 31) + 5;
    const std::string piece = pattern(1 << 20);
    LoopbackServer server(
        {{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"),
           Step::sendCopies(piece, 2048), Step::send("tail!EXTRA"), Step::delay(200),
           Step::close()}}});
    TIdHTTP http;
    http.HandleRedirects = true;
    std::int32_t last = 0;
    bool ordered = true;
    bool lengthsUnknown = true;
    http.OnWork = [&](TIdHTTP& sender, TWorkMode, std::int32_t count) {
        ordered = ordered && count >= last;
        lengthsUnknown = lengthsUnknown && sender.responseContentLength() == -1;
        last = count;
    };
    TailStream target;
    http.Get(server.url("/huge"), target);
    EXPECT_EQ(target.size(), length);
    EXPECT_EQ(target.tail(), piece.substr(piece.size() - 5) + "tail!");
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(lengthsUnknown);
    EXPECT_EQ(last, INT32_MAX);
}

TEST(HttpClientRequest, HeadAsSentWithPortCookieAndTarget) {
    LoopbackServer server({reply(response("200 OK", "", "Set-Cookie: session=abc; path=/\r\n")),
                           reply(response("200 OK", ""))});
    TIdHTTP http;
    get(http, "http://LOCALHOST:" + std::to_string(server.port()) + "/first");
    // Everything after the host goes out as written, except for what the address must not
    // smuggle into the head: the fragment, and blanks and control characters, encoded.
    const std::string address = "http://user:secret@LOCALHOST:" + std::to_string(server.port()) +
                                "/a%20b\\c d.txt?q=1&r=%2F\r\nX-Evil: 1#fragment";
    EXPECT_EQ(get(http, address).error, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], head("/first", "LOCALHOST:" + std::to_string(server.port())));
    EXPECT_EQ(requests[1],
              head("/a%20b/c%20d.txt?q=1&r=%2F%0D%0AX-Evil:%201",
                   "LOCALHOST:" + std::to_string(server.port()), "Cookie: session=abc\r\n"));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientRequest, AddressesThatFailBeforeAnythingIsSent) {
    const std::string kNoSuchAddress = "Socket Error # 10049\r\nCannot assign requested address.";
    const std::string kHostNotFound = "Socket Error # 11001\r\nHost not found.";
    LoopbackServer server;
    const std::string port = std::to_string(server.port());
    struct Row {
        const char* name;
        std::string address;
        std::string error;
    };
    std::vector<Row> rows = {
        {"https", "https://127.0.0.1:" + port + "/", "IOHandler value is not valid"},
        {"HTTPS in capitals", "HTTPS://127.0.0.1:" + port + "/", "IOHandler value is not valid"},
        {"control character in the host", "http://127.0.0.1\r\nX-Evil: 1:" + port + "/",
         "Invalid host name: the address holds a control character in its host"},
        {"port not a number", "http://127.0.0.1:8o/", "Invalid port number: \"8o\""},
        // A label over 63 bytes fails inside the resolver, without asking any name server.
        {"host not found", "http://" + std::string(70, 'a') + ".invalid/",
         "Socket Error # 11001\r\nHost not found."},
        {"refused", "http://127.0.0.1:" + std::to_string(unusedPort()) + "/",
         "Socket Error # 10061\r\nConnection refused."},
        // Linux would connect these to the server above, on this machine.
        {"0.0.0.0", "http://0.0.0.0:" + port + "/", kNoSuchAddress},
        {"\"0\", as a missing catalogue address reads", "0", kNoSuchAddress},
        {"\"0\" with the server's port", "http://0:" + port + "/", kNoSuchAddress},
        {"::", "http://[::]:" + port + "/", kNoSuchAddress},
        {"0.0.0.0 seen through IPv6", "http://[::ffff:0.0.0.0]:" + port + "/", kNoSuchAddress},
        // Windows' resolver gives this machine for an empty name (so does the stub here).
        {"no host", "http://:" + port + "/", kHostNotFound},
        {"no host after the user information", "http://@:" + port + "/", kHostNotFound},
        {"no host after a user and password", "http://me:pw@:" + port + "/x", kHostNotFound},
        {"empty brackets", "http://[]:" + port + "/", kHostNotFound},
        {"no authority", "http:///x", kHostNotFound},
        {"ftp", "ftp://127.0.0.1:" + port + "/a.zip", "Unsupported protocol: \"ftp\""},
        {"file without a host", "file://:" + port + "/", "Unsupported protocol: \"file\""},
    };
    // Names the resolver stub fails (resolver_stub.cpp); Windows' resolver cannot be stood
    // in for, and these names must not go out to a name server.
    if (!korvane::test::system::onWindows()) {
        const Row failing[] = {
            {"resolver cannot answer", "http://again.resolver-down/",
             "Socket Error # 11001\r\nHost not found."},
            {"resolver fails", "http://fail.resolver-down/",
             "Socket Error # 11001\r\nHost not found."},
            {"resolver has no address", "http://nodata.resolver-down/",
             "Socket Error # 11001\r\nHost not found."},
            {"resolver out of memory", "http://memory.resolver-down/",
             "Socket Error # 11001\r\nHost not found."},
            {"resolver system error", "http://system.resolver-down/",
             "Socket Error # 11001\r\nHost not found."},
        };
        rows.insert(rows.end(), std::begin(failing), std::end(failing));
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TIdHTTP http;
        EXPECT_EQ(get(http, row.address).error, row.error);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientRedirects, RelativeTargetOnTheSameConnection) {
    LoopbackServer server({reply(response("301 Moved", "moved body", "Location: files/a.zip\r\n")),
                           reply(response("200 OK", "archive"))});
    TIdHTTP http;
    const Outcome outcome = get(http, server.url("/dir/list.txt"));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.body, "archive");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], head("/dir/files/a.zip", hostOf(server)));
    EXPECT_EQ(server.requestConnections(), (std::vector<int>{0, 0}));
    EXPECT_EQ(outcome.reports.front(), 10); // the redirect's body is read and reported
}

TEST(HttpClientRedirects, FollowedByKind) {
    LoopbackServer other({reply(response("200 OK", "from the other server"))});
    struct Row {
        const char* name;
        std::string first;
        std::string secondTarget; // empty: the second request goes to the other server
        int connections;
    };
    const Row rows[] = {
        {"absolute to another server",
         response("302 Found", "", "Location: " + other.url("/elsewhere") + "\r\n"), "", 1},
        {"200 with a Location", response("200 OK", "discarded", "Location: /next\r\n"), "/next", 1},
        {"redirect that asks to close",
         response("307 Temporary Redirect", "", "Location: /again\r\nConnection: close\r\n"),
         "/again", 2},
        {"parent folder", response("303 See Other", "", "Location: ../up.txt\r\n"), "/up.txt", 1},
        {"relative with an address in its query",
         response("302 Found", "", "Location: /login?next=http://127.0.0.1:1/x\r\n"),
         "/login?next=http://127.0.0.1:1/x", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({reply(row.first), reply(response("200 OK", "final"))});
        TIdHTTP http;
        const Outcome outcome = get(http, server.url("/dir/start"));
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.body, row.secondTarget.empty() ? "from the other server" : "final");
        if (!row.secondTarget.empty()) {
            ASSERT_EQ(server.requests().size(), 2u);
            EXPECT_EQ(server.requests()[1], head(row.secondTarget, hostOf(server)));
        }
        EXPECT_EQ(server.connectionCount(), row.connections);
    }
}

TEST(HttpClientRedirects, HopLimitCountsEveryRetrievalAfresh) {
    auto hop = [](int n) {
        return reply(
            response("302 Found", "hop body", "Location: /hop" + std::to_string(n) + "\r\n"));
    };
    for (const int redirects : {14, 15}) {
        SCOPED_TRACE(std::to_string(redirects) + " redirects");
        std::vector<Exchange> script;
        for (int i = 0; i < redirects; ++i)
            script.push_back(hop(i));
        script.push_back(reply(response("200 OK", "the end")));
        LoopbackServer server(std::move(script));
        TIdHTTP http;
        const Outcome outcome = get(http, server.url("/"));
        EXPECT_EQ(outcome.error, redirects == 14 ? "" : "Too many redirects.");
        EXPECT_EQ(outcome.body, redirects == 14 ? "the end" : "");
        EXPECT_EQ(server.requests().size(), 15u);
    }
    // Failed retrievals do not eat into the next one's hops.
    std::vector<Exchange> script(20, reply(response("404 Not Found", "")));
    script.push_back(hop(0));
    script.push_back(reply(response("200 OK", "after failures")));
    LoopbackServer server(std::move(script));
    TIdHTTP http;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(get(http, server.url("/")).error, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(get(http, server.url("/")).body, "after failures");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientRedirects, TargetsAndSettingsThatEndTheRetrieval) {
    // Where a redirect that must go nowhere would lead, were it followed.
    LoopbackServer elsewhere;
    const std::string port = std::to_string(elsewhere.port());
    auto to = [](const std::string& location) {
        return response("302 Found", "", "Location: " + location + "\r\n");
    };
    struct Row {
        const char* name;
        std::string first;
        bool handleRedirects;
        std::string error;
    };
    const Row rows[] = {
        {"to https", response("301 Moved", "", "Location: https://127.0.0.1/\r\n"), true,
         "IOHandler value is not valid"},
        {"to ftp", to("ftp://127.0.0.1:" + port + "/a.zip"), true, "Unsupported protocol: \"ftp\""},
        {"to file", to("file://:" + port + "/"), true, "Unsupported protocol: \"file\""},
        {"to no host", to("http://:" + port + "/"), true,
         "Socket Error # 11001\r\nHost not found."},
        {"to no host after an @", to("http://@:" + port + "/"), true,
         "Socket Error # 11001\r\nHost not found."},
        {"redirects off", response("301 Moved Permanently", "", "Location: /x\r\n"), false,
         "HTTP/1.1 301 Moved Permanently"},
        {"3xx without a Location", response("302 Found", ""), true, "HTTP/1.1 302 Found"},
        {"304 without a Location", "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n", true,
         "HTTP/1.1 304 Not Modified"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({reply(row.first)});
        TIdHTTP http;
        const Outcome outcome = get(http, server.url("/"), row.handleRedirects);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.body, "");
        EXPECT_EQ(server.requests().size(), 1u);
    }
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

TEST(HttpClientConnections, KeptOpenUntilTheServerAsksOrCloses) {
    struct Row {
        const char* name;
        Exchange first;
        int connections;
    };
    const Row rows[] = {
        {"kept alive", reply(response("200 OK", "one")), 1},
        {"after an error status", reply(response("404 Not Found", "no")), 1},
        {"Connection: close", reply(response("200 OK", "one", "Connection: close\r\n")), 2},
        {"Proxy-Connection: close",
         reply(response("200 OK", "one", "Proxy-Connection:  CLOSE \r\n")), 2},
        {"server closed meanwhile", replyAndClose(response("200 OK", "one")), 2},
        {"HTTP/1.0 without keep-alive, its close still on the way",
         reply("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none"), 2},
        {"HTTP/1.0 with keep-alive",
         reply("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\none"), 1},
        {"server reset meanwhile", {{Step::send(response("200 OK", "one")), Step::reset()}}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({row.first, reply(response("200 OK", "two"))});
        TIdHTTP http;
        get(http, server.url("/1"));
        // A close racing the next request would fail it; that race is not the point here.
        if (row.first.steps.size() > 1)
            server.waitForClosedConnections(1);
        const Outcome second = get(http, server.url("/2"));
        EXPECT_EQ(second.error, "");
        EXPECT_EQ(second.body, "two");
        EXPECT_EQ(server.connectionCount(), row.connections);
    }
}

// As the download batch makes them, from a server that closes after every answer, as
// python3 -m http.server does; each retrieval a redirect to a folder and its listing.
TEST(HttpClientConnections, BackToBackRetrievalsFromAnHttp10Server) {
    constexpr int kRetrievals = 50;
    LoopbackServer server([](const std::string& request) {
        if (request.starts_with("GET /dir "))
            return replyAndClose("HTTP/1.0 301 Moved Permanently\r\nLocation: /dir/\r\n"
                                 "Content-Length: 0\r\n\r\n");
        return replyAndClose("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nlisting");
    });
    TIdHTTP http;
    for (int i = 0; i < kRetrievals; ++i) {
        SCOPED_TRACE("retrieval " + std::to_string(i));
        const Outcome outcome = get(http, server.url("/dir"));
        ASSERT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.body, "listing");
    }
    EXPECT_EQ(server.connectionCount(), 2 * kRetrievals);
}

TEST(HttpClientCookies, StoredFromEveryResponseAndSentBackWhereTheyFit) {
    LoopbackServer server({
        reply(response("302 Found", "",
                       "Location: /dir/page\r\n"
                       "Set-Cookie: fromRedirect=1; path=/\r\n"
                       "Set-cookie2: second=2; Path=/dir\r\n"
                       "Set-Cookie: noPath=3\r\n"
                       "Set-Cookie: empty=; path=/\r\n"
                       "Set-Cookie: secure=4; path=/; secure\r\n"
                       "Set-Cookie: otherDomain=5; path=/; domain=example.org\r\n"
                       "Set-Cookie: deeper=6; path=/elsewhere\r\n")),
        reply(response("404 Not Found", "",
                       "Set-Cookie: fromError=7; path=/\r\n"
                       "Set-Cookie: fromRedirect=replaced; path=/\r\n"
                       "Set-Cookie: second=gone; path=/dir; max-age=0\r\n")),
        reply(response("200 OK", "")),
    });
    TIdHTTP http;
    EXPECT_EQ(get(http, server.url("/start")).error, "HTTP/1.1 404 Not Found");
    get(http, server.url("/dir/again"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], head("/start", hostOf(server)));
    EXPECT_EQ(requests[1],
              head("/dir/page", hostOf(server), "Cookie: fromRedirect=1; second=2\r\n"));
    EXPECT_EQ(requests[2],
              head("/dir/again", hostOf(server), "Cookie: fromRedirect=replaced; fromError=7\r\n"));

    // A new client, as after a restart, has none.
    TIdHTTP fresh;
    LoopbackServer again({reply(response("200 OK", ""))});
    get(fresh, again.url("/"));
    EXPECT_EQ(again.requests().at(0), head("/", hostOf(again)));
}

// A server that sends head lines for ever: refused at 1 MiB, whatever the lines look like.
TEST(HttpClientFailures, EndlessHeadIsRefused) {
    struct Row {
        const char* name;
        std::string start;
        std::string line; // sent until the client gives up
    };
    const Row rows[] = {
        {"short header lines", "HTTP/1.1 200 OK\r\n", "X: y\r\n"},
        {"lines without a colon", "HTTP/1.1 200 OK\r\n", "garbage\n"},
        {"long lines under the line limit", "HTTP/1.1 200 OK\r\n",
         "X-Long: " + std::string(16000, 'z') + "\r\n"},
        {"100 Continue heads", "", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"an error status", "HTTP/1.1 404 Not Found\r\n", "Set-Cookie: a=b; path=/\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({{{Step::send(row.start), Step::sendCopies(row.line, 1 << 30)}}});
        TIdHTTP http;
        const Outcome outcome = get(http, server.url("/"));
        EXPECT_EQ(outcome.error, "The response head is longer than 1048576 bytes");
        EXPECT_EQ(outcome.body, "");
        EXPECT_TRUE(outcome.reports.empty());
    }
    // Just under the limit is still a head.
    std::string lines;
    while (lines.size() < 1000000)
        lines += "X: y\r\n";
    LoopbackServer server({reply("HTTP/1.1 200 OK\r\n" + lines + "Content-Length: 2\r\n\r\nok")});
    TIdHTTP http;
    EXPECT_EQ(get(http, server.url("/")).body, "ok");
}

TEST(HttpClientFailures, ErrorBodyThatNeverComesIsAReadTimeout) {
    // The one test that waits out the 2000 ms limit.
    LoopbackServer server(
        {{{Step::send("HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\nabc"), Step::delay(5000)}}});
    TIdHTTP http;
    const Outcome outcome = get(http, server.url("/"));
    EXPECT_EQ(outcome.error, "Read Timeout");
    EXPECT_EQ(outcome.body, "");
}

} // namespace
