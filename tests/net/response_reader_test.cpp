/*
 * Drives ResponseReader over SlicedSource pieces and checks the heads it parses, the bodies it
 * writes into a target, the errors it ends with and the progress counts it reports. Most tests run
 * a table of raw responses under several random slicings, so that a line, a chunk size or a body
 * split across reads at any point is met. readOne gathers one head-and-body read into an Outcome.
 * Bodies go to a MemoryStream or, after usePipe, to PipeTakingStream so the reader takes its pipe
 * road. Progress is checked in 32768-byte blocks, and the count restarts with every chunk.
 */
#include "failing_stream.h"
#include "loopback_server.h"
#include "net/net_error.h"
#include "net/response_reader.h"
#include "sliced_source.h"
#include "support/error.h"
#include "support/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using korvane::MemoryStream;
using korvane::Stream;
using korvane::net::kNoTimeLimit;
using korvane::net::Response;
using korvane::net::ResponseReader;
using namespace korvane::test;

namespace {

// The message a source set with failAtEnd throws, standing for a peer that reset the connection;
// the rows expect it back unchanged as the read's error.
const std::string kReset = "Socket Error # 10054\r\nConnection reset by peer.";

// Letters that do not repeat with a short period, so a block dropped, doubled or moved shows up as
// a mismatch. i * 7 alone would repeat every 26 bytes; i / 251 shifts the run by one letter every
// 251 bytes, so byte 251 is 'q' where 'p' would fall.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// Frames each chunk as its size in lower-case hex, CRLF, the bytes and CRLF, then ends with the
// zero chunk. {"abc", "de"} gives "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n". An empty chunk would be
// written as "0" and end the body there, so callers pass only non-empty ones.
std::string chunked(const std::vector<std::string>& chunks) {
    std::string body;
    char size[32];
    for (const auto& chunk : chunks) {
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        body += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    return body + "0\r\n\r\n";
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunkedHead = kOk + "Transfer-Encoding: chunked\r\n\r\n";

// A memory target that takes bodies from the pipe, as a file does: the reader's other road.
class PipeTakingStream final : public Stream {
public:
    // True sends the reader down its pipe road for bodies; every other call is passed straight to
    // the MemoryStream, so data() can be checked as on the buffered road.
    bool takesFromPipe() const override { return true; }
    std::int64_t position() const override { return m_memory.position(); }
    void seek(std::int64_t position) override { m_memory.seek(position); }
    std::int64_t size() const override { return m_memory.size(); }
    void setSize(std::int64_t size) override { m_memory.setSize(size); }
    void write(const char* data, std::size_t length) override { m_memory.write(data, length); }
    const std::string& data() const { return m_memory.data(); }

private:
    MemoryStream m_memory;
};

// What one response left behind.
struct Outcome {
    Response head;
    std::string body;
    // Holds the message of the korvane::Error that ended the read.
    std::string error; // empty on success
    // Every count passed to the progress callback, in the order it came.
    std::vector<std::int64_t> reports;
};

// Reads the next head and, unless it failed, its body into target.
template <typename Target>
Outcome readOne(SlicedSource& source, Target& target, bool cutIsError = true) {
    Outcome outcome;
    // The callback records each report into this outcome, so reports made before a throw are kept
    // as well.
    ResponseReader reader(source, [&](std::int64_t count) { outcome.reports.push_back(count); });
    try {
        outcome.head = reader.readHead();
        reader.readBody(target, outcome.head, kNoTimeLimit, cutIsError);
    } catch (const korvane::Error& e) {
        // Any korvane::Error is caught here rather than failing the test, so rows can compare the
        // message and still check what body had landed before it.
        outcome.error = e.message();
    }
    // Read whether or not the read failed: the cut and reset rows expect the bytes that arrived
    // before the end.
    outcome.body = target.data();
    EXPECT_EQ(target.size(), target.position()) << "the target is cut back to the bytes written";
    return outcome;
}

// The views point into pieces, which must outlive the SlicedSource built from them.
std::vector<std::string_view> views(const std::vector<std::string>& pieces) {
    return {pieces.begin(), pieces.end()};
}

// Every report follows bytes consumed, at most one block on from the one before; a count
// lower than the one before starts a new chunk.
void expectReportsInBlocks(const std::vector<std::int64_t>& reports) {
    // Within a chunk every count must rise, by at most one 32768-byte block. A count no higher
    // than the previous one resets the base to 0. For the reports 32768, 40000, 5: 5 is not above
    // 40000, so it is measured from 0.
    std::int64_t before = 0;
    for (const auto count : reports) {
        if (count <= before)
            before = 0;
        EXPECT_GT(count, before);
        EXPECT_LE(count - before, 32768);
        before = count;
    }
}

// Responses fed in random slices down both roads (buffered, and through the pipe for a large
// body): the body that lands in the target and how the read ends.
TEST(ResponseReader, BodiesInRandomSlices) {
    // 300000 bytes spans several 32768-byte blocks and more than any single random slice of up to
    // 70000.
    const std::string big = pattern(300000);
    struct Row {
        const char* name;
        std::string raw;
        std::string body;
        std::string error;
        // Passed to readBody: false makes a body cut short by the close end without an error.
        bool cutIsError = true;
        std::string failure = {}; // how the source ends instead of an orderly close
    };
    // Each row lists the raw bytes, the body expected in the target and the error message
    // expected, with an empty string meaning success.
    const Row rows[] = {
        {"content length", response("200 OK", big), big, ""},
        {"content length 0", response("200 OK", ""), "", ""},
        {"chunked", kChunkedHead + chunked({"first ", big, "last"}), "first " + big + "last", ""},
        {"chunked with extensions and upper-case size",
         kChunkedHead + "A;name=value\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
        {"until close", kOk + "\r\n" + big, big, ""},
        {"100 Continue passed over",
         "HTTP/1.1 100 Continue\r\n\r\n" + response("200 OK", "after continue"), "after continue",
         ""},
        {"interim answers passed over",
         "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
         "HTTP/1.1 199 Misc\r\nContent-Length: 5\r\n\r\n" +
             response("200 OK", "after hints"),
         "after hints", ""},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", "abc", ""},
        {"length with blanks around", kOk + "Content-Length:   4  \r\n\r\nabcd", "abcd", ""},
        {"length not a number reads until close", kOk + "Content-Length: 12x\r\n\r\nwhole body",
         "whole body", ""},
        {"known length cut short", kOk + "Content-Length: 10\r\n\r\nhalf", "half",
         "Connection Closed Gracefully."},
        {"known length cut short, not an error here", kOk + "Content-Length: 10\r\n\r\nhalf",
         "half", "", false},
        {"large known length cut short", kOk + "Content-Length: 400000\r\n\r\n" + big, big,
         "Connection Closed Gracefully."},
        {"chunked cut short", kChunkedHead + "10\r\n0123456789", "0123456789",
         "Connection Closed Gracefully."},
        {"chunked cut before the last chunk", kChunkedHead + "3\r\nabc\r\n", "abc",
         "Connection Closed Gracefully."},
        {"chunked cut before the last chunk, not an error here", kChunkedHead + "3\r\nabc\r\n",
         "abc", "", false},
        {"close before a status line", "", "", "Connection Closed Gracefully."},
        {"status line too long", "HTTP/1.1 200 " + std::string(16400, 'x') + "\r\n\r\n", "",
         "Max line length exceeded."},
        {"header line too long", kOk + "X-Long: " + std::string(16400, 'y') + "\r\n\r\n", "",
         "Max line length exceeded."},
        {"chunk size 0x5 refused", kChunkedHead + "0x5\r\nhello\r\n0\r\n\r\n", "",
         "Invalid chunk size in the response: \"0x5\""},
        {"chunk size 3zz refused", kChunkedHead + "3zz\r\nabc\r\n0\r\n\r\n", "",
         "Invalid chunk size in the response: \"3zz\""},
        {"chunk size with blanks before its extension",
         kChunkedHead + "3 \t;ext\r\nabc\r\n2  \r\nde\r\n0\r\n\r\n", "abcde", ""},
        {"chunk size with leading zeros", kChunkedHead + "0000000000000005\r\nhello\r\n00\r\n\r\n",
         "hello", ""},
        {"chunk size too large even without its zeros",
         kChunkedHead + "0010000000000000000\r\nx\r\n", "",
         "Invalid chunk size in the response: \"0010000000000000000\""},
        // The bytes after the announced length must stay out of the body.
        {"length with leading zeros", kOk + "Content-Length: 00000000000000005\r\n\r\nhelloEXTRA",
         "hello", ""},
        {"chunked wins over a length",
         kOk + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked({"hello", "world"}),
         "helloworld", ""},
        {"chunked wins over a length given first",
         kOk + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + chunked({"whole"}),
         "whole", ""},
        {"reset in mid-body keeps what arrived", kOk + "Content-Length: 400000\r\n\r\n" + big, big,
         kReset, true, kReset},
        {"reset while reading until the close", kOk + "\r\n" + big, big, kReset, true, kReset},
        {"chunk cut by a timeout", kChunkedHead + "10\r\n01234", "01234", "Read Timeout", true,
         "Read Timeout"},
    };
    for (const Row& row : rows) {
        // Twelve slicings times two roads: every row is read 24 times.
        for (unsigned seed = 1; seed <= 12; ++seed) {
            for (const bool pipe : {false, true}) {
                SCOPED_TRACE(std::string(row.name) + ", seed " + std::to_string(seed) +
                             (pipe ? ", through the pipe" : ""));
                // A row with a failure throws that message where the close would come, after its
                // last byte has been handed out.
                SlicedSource source(randomSlices(row.raw, seed));
                if (!row.failure.empty())
                    source.failAtEnd(row.failure);
                Outcome outcome;
                // usePipe only opens the pipe; PipeTakingStream is what makes the reader use it.
                if (pipe) {
                    source.usePipe();
                    PipeTakingStream target;
                    outcome = readOne(source, target, row.cutIsError);
                } else {
                    MemoryStream target;
                    outcome = readOne(source, target, row.cutIsError);
                }
                EXPECT_EQ(outcome.error, row.error);
                EXPECT_TRUE(outcome.body == row.body) << outcome.body.size() << " bytes";
                // Applied on both roads, so block sizes hold whether the body came through the
                // buffer or the pipe.
                expectReportsInBlocks(outcome.reports);
            }
        }
    }
}

// The head as the client decides by it.
TEST(ResponseReader, HeadsAsRead) {
    // code is -1 when the status line carries no code. bodyLength and contentLength are -1 when no
    // usable length was given, and contentLength is also -1 once the length no longer fits 32
    // bits.
    struct Row {
        const char* name;
        std::string raw;
        std::string statusLine;
        int code;
        std::int64_t bodyLength;
        std::int32_t contentLength;
        bool chunked = false;
        bool asksToClose = false;
        bool headCut = false;
    };
    // The rows pin how the code is picked out after the first run of blanks, and that a code of
    // ten digits is refused. They also pin how lengths are parsed and clipped, and which headers
    // and versions ask to close. A head cut before its empty line is returned with headCut set.
    const Row rows[] = {
        {"plain", kOk + "Content-Length: 5\r\n\r\n", "HTTP/1.1 200 OK", 200, 5, 5},
        {"code after several blanks", "HTTP/1.1   404  Not Found\r\n\r\n",
         "HTTP/1.1   404  Not Found", 404, -1, -1},
        {"no code", "HTTP/1.1 OK\r\n\r\n", "HTTP/1.1 OK", -1, -1, -1},
        {"no blank at all", "garbage\r\n\r\n", "garbage", -1, -1, -1},
        {"nine digits", "HTTP/1.1 123456789 x\r\n\r\n", "HTTP/1.1 123456789 x", 123456789, -1, -1},
        {"ten digits are no code", "HTTP/1.1 1234567890 x\r\n\r\n", "HTTP/1.1 1234567890 x", -1, -1,
         -1},
        {"length with a plus", kOk + "Content-Length: +7\r\n\r\n", "HTTP/1.1 200 OK", 200, 7, 7},
        {"negative length", kOk + "Content-Length: -5\r\n\r\n", "HTTP/1.1 200 OK", 200, -5, -5},
        {"length past 32 bits", kOk + "Content-Length: 2147483648\r\n\r\n", "HTTP/1.1 200 OK", 200,
         2147483648, -1},
        {"length past 64 bits", kOk + "Content-Length: 99999999999999999999\r\n\r\n",
         "HTTP/1.1 200 OK", 200, -1, -1},
        {"the first of two lengths", kOk + "Content-Length: 3\r\nContent-Length: 9\r\n\r\n",
         "HTTP/1.1 200 OK", 200, 3, 3},
        {"names in any case, blanks around", kOk + "  content-LENGTH :  12 \r\n\r\n",
         "HTTP/1.1 200 OK", 200, 12, 12},
        {"a line without a colon is passed over", kOk + "no colon\r\nContent-Length: 1\r\n\r\n",
         "HTTP/1.1 200 OK", 200, 1, 1},
        {"chunked among other codings", kOk + "Transfer-Encoding: gzip, Chunked\r\n\r\n",
         "HTTP/1.1 200 OK", 200, -1, -1, true},
        {"Connection: close", kOk + "Connection:  Close \r\n\r\n", "HTTP/1.1 200 OK", 200, -1, -1,
         false, true},
        {"Proxy-Connection: close", kOk + "Proxy-Connection: CLOSE\r\n\r\n", "HTTP/1.1 200 OK", 200,
         -1, -1, false, true},
        {"close among other words does not count", kOk + "Connection: close, x\r\n\r\n",
         "HTTP/1.1 200 OK", 200, -1, -1},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 200 OK", 200, -1, -1, false, true},
        {"HTTP/1.0 with keep-alive", "http/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n",
         "http/1.0 200 OK", 200, -1, -1},
        {"cut before the empty line", kOk + "Content-Length: 5\r\n", "HTTP/1.1 200 OK", 200, 5, 5,
         false, false, true},
        {"two 100 Continue heads",
         "HTTP/1.1 100 Go\r\nX: 1\r\n\r\nHTTP/1.1 100 Go\r\n\r\n" + kOk + "\r\n", "HTTP/1.1 200 OK",
         200, -1, -1},
        {"103 Early Hints, then the answer",
         "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\n",
         "HTTP/1.1 200 OK", 200, 2, 2},
        {"101 is the answer", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols", 101, -1, -1},
        {"a four-digit code is no interim one", "HTTP/1.1 1000 x\r\n\r\n", "HTTP/1.1 1000 x", 1000,
         -1, -1},
    };
    // Four slicings each, so a status line or header split across reads still parses the same.
    for (const Row& row : rows) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(row.name) + ", seed " + std::to_string(seed));
            SlicedSource source(randomSlices(row.raw, seed));
            // A head alone must not make any progress report; the callback fails the test if it is
            // called.
            ResponseReader reader(source,
                                  [](std::int64_t) { ADD_FAILURE() << "a head is not reported"; });
            const Response head = reader.readHead();
            EXPECT_EQ(head.statusLine, row.statusLine);
            EXPECT_EQ(head.code, row.code);
            EXPECT_EQ(head.bodyLength, row.bodyLength);
            EXPECT_EQ(head.contentLength, row.contentLength);
            EXPECT_EQ(head.chunked, row.chunked);
            EXPECT_EQ(head.asksToClose(), row.asksToClose);
            EXPECT_EQ(head.headCut, row.headCut);
        }
    }
}

// The loop goes on while the text is at most 1 MiB, so the heads together pass 1048576 bytes by at
// least one. None is a final answer, so readHead keeps reading until the limit throws.
TEST(ResponseReader, EndlessHeadIsRefusedAt1MiB) {
    // Interim heads count towards the limit of the head they come before.
    for (const char* interim : {"100 Continue", "103 Early Hints"}) {
        SCOPED_TRACE(interim);
        std::string lines;
        while (lines.size() <= 1024 * 1024)
            lines += "HTTP/1.1 " + std::string(interim) + "\r\nX: y\r\n\r\n";
        SlicedSource source(randomSlices(lines, 1));
        ResponseReader reader(source, [](std::int64_t) {});
        try {
            reader.readHead();
            FAIL() << "an endless head must be refused";
        } catch (const korvane::net::HttpError& e) {
            EXPECT_EQ(e.message(), "The response head is longer than 1048576 bytes");
        }
    }
}

// The fields as the cookies and the framing read them: in order, names and values trimmed,
// a value holding colons and bytes of any kind but a line feed.
TEST(ResponseReader, FieldsKeptInTheirOrder) {
    // The fields hold a name with blanks around it, a value with a colon, a line with no colon, a
    // bare CR with control and high bytes, and names repeated in other cases.
    const std::string raw = kOk + "Set-Cookie: a=1\r\nEmpty:\r\n  Spaced\t :  x: y \r\nno colon\r\n"
                                  "Odd: a\rb\x01\x9b\r\nset-cookie: b=2\r\nEMPTY: later\r\n\r\n";
    SlicedSource source(randomSlices(raw, 3));
    ResponseReader reader(source, [](std::int64_t) {});
    const Response head = reader.readHead();
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [name, value] : head.headers)
        fields.emplace_back(name, value);
    // The line without a colon is dropped, and the fields keep their order and the case of their
    // names. Values are trimmed at both ends, but the CR inside "a\rb" stays.
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"Set-Cookie", "a=1"},
                                                                        {"Empty", ""},
                                                                        {"Spaced", "x: y"},
                                                                        {"Odd", "a\rb\x01\x9b"},
                                                                        {"set-cookie", "b=2"},
                                                                        {"EMPTY", "later"}}));
    // Lookup ignores case and finds the first match: "Empty" gives its empty value, not "later"
    // from "EMPTY". "Set" matches no name, since only a whole name counts.
    EXPECT_EQ(head.header("empty"), "");
    EXPECT_EQ(head.header("SPACED"), "x: y");
    EXPECT_EQ(head.header("Set"), "");
}

// The pieces are placed by hand, so that what comes with the head is known.
TEST(ResponseReader, ProgressReportsPerBlock) {
    // 100000 bytes is three whole 32768-byte blocks (98304) plus 1696.
    const std::string body = pattern(100000);
    const std::string lengthHead = kOk + "Content-Length: 100000\r\n\r\n";
    const std::string plainHead = kOk + "\r\n";
    const std::string first40000 = body.substr(0, 40000);
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::int64_t> reports;
    };
    // With a known length, the bytes that came with the head are reported at once. Each later
    // report is one block on, 1000 + 32768 = 33768 and so on, and the last falls on 100000. Until
    // the close, the 1696 after 98304 go unreported. Cut at 40000, only the first block is
    // reported. The chunk size 9c40 is 40000 in hex.
    const Row rows[] = {
        {"known length: what came with the head, then blocks",
         {lengthHead + body.substr(0, 1000), body.substr(1000)},
         {1000, 33768, 66536, 99304, 100000}},
        {"all with the head: still one block per report",
         {lengthHead + body},
         {32768, 65536, 98304, 100000}},
        {"until close: whole blocks only, the last piece unreported",
         {plainHead, body},
         {32768, 65536, 98304}},
        {"known length cut short: the rest unreported", {lengthHead, first40000}, {32768}},
        {"chunked: the count starts again with every chunk",
         {kChunkedHead, "9c40\r\n", first40000, "\r\n5\r\n", "abcde\r\n0\r\n\r\n"},
         {32768, 40000, 5}},
        {"a chunk that came with its size line",
         {kChunkedHead + "9c40\r\n" + first40000 + "\r\n0\r\n\r\n"},
         {32768, 40000}},
        {"length 0: no report", {kOk + "Content-Length: 0\r\n\r\n"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SlicedSource source(views(row.pieces));
        MemoryStream target;
        // false for cutIsError: the cut rows check only their reports, not an error.
        EXPECT_EQ(readOne(source, target, false).reports, row.reports);
    }
}

// Through the pipe, reports fall on the block boundaries crossed and on a whole body's end.
TEST(ResponseReader, ProgressReportsThroughThePipe) {
    // 1049576 bytes: 32 whole blocks (1048576) and 1000 more.
    const std::string body = pattern((1 << 20) + 1000);
    const std::string lengthHead =
        kOk + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string plainHead = kOk + "\r\n";
    const auto whole = static_cast<std::int64_t>(body.size());
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        std::int64_t lastReport;
        bool wholeBlocks; // every report a whole block on from the one before
    };
    // Cut at 600000, the last block boundary crossed is 18 × 32768 = 589824. Until the close the
    // last report is 1048576, leaving 1000 bytes unreported. A known length reports its whole end,
    // 1049576, so its last step is 1000 and not a whole block.
    const Row rows[] = {
        {"known length", {lengthHead, body}, whole, false},
        {"known length cut short", {lengthHead, body.substr(0, 600000)}, 589824, true},
        {"until close", {plainHead, body}, whole - whole % 32768, true},
        {"until close, a piece with the head",
         {plainHead + body.substr(0, 5000), body.substr(5000)},
         whole - whole % 32768,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SlicedSource source(views(row.pieces));
        source.usePipe();
        PipeTakingStream target;
        // false for cutIsError, so the cut row ends with an empty error like the others.
        const Outcome outcome = readOne(source, target, false);
        EXPECT_EQ(outcome.error, "");
        ASSERT_FALSE(outcome.reports.empty());
        EXPECT_EQ(outcome.reports.back(), row.lastReport);
        expectReportsInBlocks(outcome.reports);
        for (std::size_t i = 1; row.wholeBlocks && i < outcome.reports.size(); ++i)
            EXPECT_EQ(outcome.reports[i] - outcome.reports[i - 1], 32768);
    }
}

// A kept connection: each response ends exactly where the next begins, whatever the framing.
TEST(ResponseReader, OneResponseAfterAnotherOnOneSource) {
    struct Next {
        std::string raw;
        int code;
        std::string body;
        // For the 204 no body is read, and the next head must still be found straight after it.
        bool readsBody = true; // the client reads none for a 204
    };
    // The responses cover a known length, chunks, no body, an interim head, a zero length, bare
    // line feeds and a body read until the close. The last one is what makes the source end.
    const std::vector<Next> responses = {
        {response("200 OK", "hello"), 200, "hello"},
        {kChunkedHead + chunked({"abc", "de"}), 200, "abcde"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, "", false},
        {"HTTP/1.1 100 Continue\r\n\r\n" + response("404 Not Found", "gone"), 404, "gone"},
        {response("302 Found", "", "Location: /x\r\n"), 302, ""},
        {kOk + "Content-Length: 3\n\nxyz", 200, "xyz"},
        {kOk + "\r\nuntil the close", 200, "until the close"},
    };
    std::string raw;
    for (const auto& next : responses)
        raw += next.raw;
    // Thirty slicings, so a response boundary falls inside a read in many ways.
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SlicedSource source(randomSlices(raw, seed));
        ResponseReader reader(source, [](std::int64_t) {});
        for (const auto& next : responses) {
            const Response head = reader.readHead();
            EXPECT_EQ(head.code, next.code);
            MemoryStream target;
            if (next.readsBody)
                reader.readBody(target, head, kNoTimeLimit, true);
            EXPECT_EQ(target.data(), next.body) << head.statusLine;
        }
        // After the body read until the close, the source must have handed out every piece, and no
        // byte may be left buffered in it.
        EXPECT_TRUE(source.ended());
        EXPECT_TRUE(source.look().empty());
    }
}

// A write that fails partway must throw FileError. The first 50000 bytes stay in the target, and
// the target is cut back so that its size equals its position.
TEST(ResponseReader, FailedTargetWriteLeavesAndCutsTheTargetBack) {
    const std::string body = pattern(100000);
    const std::string raw = response("200 OK", body);
    SlicedSource source(randomSlices(raw, 7));
    FailingStream target(50000);
    ResponseReader reader(source, [](std::int64_t) {});
    const Response head = reader.readHead();
    EXPECT_THROW(reader.readBody(target, head, kNoTimeLimit, true), korvane::FileError);
    EXPECT_EQ(target.data(), body.substr(0, 50000));
    EXPECT_EQ(target.size(), target.position());
}

} // namespace
