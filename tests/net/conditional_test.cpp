// Conditional and ranged retrievals: the request lines they add, and each answer a server may
// give to them.
#include "loopback_server.h"
#include "net/conditional.h"
#include "net/http_client.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using korvane::MemoryStream;
using korvane::net::ContentRange;
using korvane::net::GetOutcome;
using korvane::net::parseContentRange;
using korvane::net::RequestConditions;
using korvane::net::TIdHTTP;
using namespace korvane::test;

namespace {

// Builds the exact head the client must send: the request line and fixed headers, Host with the
// server's port, then `extra` just before the closing blank line. Heads are compared whole, so
// header order matters.
std::string baseHead(const LoopbackServer& server, const std::string& extra) {
    return "GET /pkg.zip HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:" +
           std::to_string(server.port()) +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
           extra + "\r\n";
}

TEST(ConditionalGet, EachAnswerEndsAsItsOutcomeWithTheRightBytes) {
    // One set holds both validators. The ranged copy adds a range from byte 4 guarded by If-Range,
    // and the strings below are the lines each must add, in that order.
    RequestConditions validators;
    validators.ifNoneMatch = "\"v1\"";
    validators.ifModifiedSince = "Thu, 17 Dec 2026 10:00:00 GMT";
    RequestConditions ranged = validators;
    ranged.rangeFrom = 4;
    ranged.ifRange = "\"v1\"";
    const std::string validatorLines =
        "If-None-Match: \"v1\"\r\nIf-Modified-Since: Thu, 17 Dec 2026 10:00:00 GMT\r\n";
    const std::string rangeLines = validatorLines + "Range: bytes=4-\r\nIf-Range: \"v1\"\r\n";
    struct Case {
        const char* name;
        RequestConditions conditions;
        Exchange answer;
        std::string lines;                 // what the conditions add to the head
        std::optional<GetOutcome> outcome; // none: the retrieval fails
        std::string file;                  // the target afterwards, which held "abcd"
    };
    // The target starts as "abcd". Appended results keep it, a 200 to a range replaces it, and
    // every refusal or failure leaves it untouched. The 206 for bytes 2-5 is refused because byte
    // 4 was asked for.
    const Case cases[] = {
        {"nothing asked: the plain head",
         {},
         reply(response("200 OK", "whole")),
         "",
         GetOutcome::Whole,
         "abcdwhole"},
        {"304: nothing written", validators,
         reply("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n"), validatorLines,
         GetOutcome::NotModified, "abcd"},
        {"304 to a range alone: an error as ever",
         {{}, {}, 4, "\"v1\"", false},
         reply("HTTP/1.1 304 Not Modified\r\n\r\n"),
         "Range: bytes=4-\r\nIf-Range: \"v1\"\r\n",
         std::nullopt,
         "abcd"},
        {"206 from the bytes asked: appended", ranged,
         reply(response("206 Partial Content", "efgh", "Content-Range: bytes 4-7/8\r\n")),
         rangeLines, GetOutcome::Continued, "abcdefgh"},
        {"200 to a range: written from the start", ranged, reply(response("200 OK", "NEW COPY")),
         rangeLines, GetOutcome::Whole, "NEW COPY"},
        {"416: nothing written", ranged,
         reply(response("416 Range Not Satisfiable", "", "Content-Range: bytes */4\r\n")),
         rangeLines, GetOutcome::RangeRefused, "abcd"},
        {"412: nothing written", ranged, reply(response("412 Precondition Failed", "no")),
         rangeLines, GetOutcome::RangeRefused, "abcd"},
        {"206 for other bytes: nothing written", ranged,
         reply(response("206 Partial Content", "cdef", "Content-Range: bytes 2-5/8\r\n")),
         rangeLines, GetOutcome::RangeRefused, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second exchange shows that the connection still carries a request afterwards.
        LoopbackServer server({c.answer, reply(response("200 OK", "next"))});
        // A fresh server, client and target for each case, so no state carries from one answer to
        // the next.
        TIdHTTP http;
        MemoryStream target;
        target.write("abcd", 4);
        if (!c.conditions.ranged())
            target.seek(4); // a plain retrieval writes from the stream's position
        if (c.outcome)
            EXPECT_EQ(http.GetConditional(server.url("/pkg.zip"), target, c.conditions),
                      *c.outcome);
        else
            EXPECT_THROW(http.GetConditional(server.url("/pkg.zip"), target, c.conditions),
                         korvane::Error);
        // Checked after a throw too: a failed retrieval must not have written.
        EXPECT_EQ(target.data(), c.file);
        MemoryStream next;
        http.Get(server.url("/next"), next);
        EXPECT_EQ(next.data(), "next");
        // Exactly two requests reached the server, so the conditional call sent only one.
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[0], baseHead(server, c.lines));
        // Connection reuse is required only when the call returned an outcome, not after a throw.
        if (c.outcome) {
            EXPECT_EQ(server.requestConnections()[1], 0) << "one connection for both";
        }
    }
}

TEST(ConditionalGet, AHeadOnlyRetrievalLeavesTheBodyAndTheConnection) {
    LoopbackServer server({reply(response("200 OK", std::string(100000, 'x'),
                                          "ETag: \"v2\"\r\nLast-Modified: Wed\r\n")),
                           reply(response("200 OK", "next"))});
    TIdHTTP http;
    RequestConditions conditions;
    conditions.headOnly = true;
    MemoryStream target;
    // HeadOnly returns after the headers: the 100000-byte body is left unread and nothing reaches
    // the target.
    EXPECT_EQ(http.GetConditional(server.url("/pkg.zip"), target, conditions),
              GetOutcome::HeadOnly);
    EXPECT_EQ(target.data(), "");
    // The lowercase name finds the ETag header, so header lookup ignores case.
    EXPECT_EQ(http.responseHeader("etag"), "\"v2\"");
    EXPECT_EQ(http.responseHeader("Last-Modified"), "Wed");
    EXPECT_EQ(http.responseBodyLength(), 100000);
    MemoryStream next;
    http.Get(server.url("/next"), next);
    EXPECT_EQ(next.data(), "next");
    // With the body left unread, the next request must arrive on a new connection, index 1.
    EXPECT_EQ(server.requestConnections(), (std::vector<int>{0, 1})) << "a fresh connection";
}

TEST(ConditionalGet, APlainGetStillFailsAt304AndValuesWithControlBytesStayOut) {
    LoopbackServer server(
        {reply("HTTP/1.1 304 Not Modified\r\n\r\n"), reply(response("200 OK", "body"))});
    TIdHTTP http;
    MemoryStream target;
    // Without conditions a 304 is an error, not an outcome.
    EXPECT_THROW(http.Get(server.url("/pkg.zip"), target), korvane::Error);
    RequestConditions forged;
    forged.ifNoneMatch = "\"v1\"\r\nX-Injected: 1";
    forged.ifModifiedSince = "Thu\n";
    // Both values hold CR or LF, so both are dropped. The head has no extra lines, and the
    // server's second reply, a 200, gives Whole.
    EXPECT_EQ(http.GetConditional(server.url("/pkg.zip"), target, forged), GetOutcome::Whole);
    EXPECT_EQ(server.requests().back(), baseHead(server, ""));
}

TEST(ContentRange, OnlyAWellFormedRangeIsTaken) {
    struct Case {
        const char* text;
        std::optional<ContentRange> range;
    };
    const Case cases[] = {
        {"bytes 0-9/10", ContentRange{0, 9, 10}},
        {"  BYTES 100-199/*", ContentRange{100, 199, -1}},
        {"bytes 5-4/10", std::nullopt},
        {"bytes 0-10/10", std::nullopt},
        {"bytes */10", std::nullopt},
        {"bytes -1-4/10", std::nullopt},
        {"items 0-1/2", std::nullopt},
        {"bytes 0-1/2x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto range = parseContentRange(c.text);
        // ASSERT first, so a missing range is never dereferenced below.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->first, c.range->first);
            EXPECT_EQ(range->last, c.range->last);
            EXPECT_EQ(range->total, c.range->total);
        }
    }
}

} // namespace
