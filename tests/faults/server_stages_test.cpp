// A server that stalls, closes or resets at every stage of a retrieval. The stages the client
// tests already cover (a close before the status line, a head cut by a close, a body of known
// length cut short, a reset in mid-body, a refused connection) are not repeated here.
#include "loopback_server.h"
#include "net/http_client.h"
#include "support/error.h"
#include "test_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::test {
namespace {

const std::string kReset = "Socket Error # 10054\r\nConnection reset by peer.";
const std::string kClosed = "Connection Closed Gracefully.";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

Exchange steps(std::vector<Step> list, bool readRequest = true) {
    return {std::move(list), readRequest};
}

// The second server's address stands for this in the first server's bytes.
constexpr const char* kOther = "{other}";

std::vector<Exchange> withOther(std::vector<Exchange> script, const std::string& other) {
    for (auto& exchange : script) {
        for (auto& step : exchange.steps) {
            for (auto at = step.bytes.find(kOther); at != std::string::npos;
                 at = step.bytes.find(kOther))
                step.bytes.replace(at, std::string(kOther).size(), other);
        }
    }
    return script;
}

TEST(ServerStages, EveryStageEndsInAClearErrorOrTheWholeBody) {
    struct Row {
        const char* name;
        std::vector<Exchange> first;
        std::vector<Exchange> second; // the server "{other}" names
        std::string error;            // empty: the retrieval succeeds
        std::string body;
        // Under wine a reset that comes before the client's first read may read as a close:
        // wineserver takes the socket's pending error when it polls it, and the read then
        // finds only the end. Windows itself reports the reset.
        bool resetBeforeTheRequest = false;
    };
    const Row rows[] = {
        // Connect
        {"reset as soon as connected", {steps({Step::reset()}, false)}, {}, kReset, "", true},
        // Head
        {"reset in the status line",
         {steps({Step::send("HTTP/1.1 20"), Step::delay(50), Step::reset()})},
         {},
         kReset,
         ""},
        {"close in the status line",
         {steps({Step::send("HTTP/1.1 200 OK"), Step::close()})},
         {},
         kClosed,
         ""},
        {"reset among the headers",
         {steps({Step::send("HTTP/1.1 200 OK\r\nContent-Le"), Step::delay(50), Step::reset()})},
         {},
         kReset,
         ""},
        {"stall in the head, then the rest",
         {steps({Step::send("HTTP/1.1 200 OK\r\nContent-Le"), Step::delay(300),
                 Step::send("ngth: 4\r\n\r\nbody")})},
         {},
         "",
         "body"},
        // Body
        {"stall in the body, then the rest",
         {steps({Step::send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nfirst"), Step::delay(300),
                 Step::send("end")})},
         {},
         "",
         "firstend"},
        {"reset in a body read until the close",
         {steps({Step::send("HTTP/1.1 200 OK\r\n\r\nsome"), Step::delay(50), Step::reset()})},
         {},
         kReset,
         "some"},
        // Chunk lines
        {"close in a chunk size line",
         {steps({Step::send(kChunked + "5\r\nhello\r\n1"), Step::close()})},
         {},
         kClosed,
         "hello"},
        {"reset in a chunk size line",
         {steps({Step::send(kChunked + "5\r\nhello\r\n1"), Step::delay(50), Step::reset()})},
         {},
         kReset,
         "hello"},
        {"reset in a chunk's data",
         {steps({Step::send(kChunked + "a\r\nhel"), Step::delay(50), Step::reset()})},
         {},
         kReset,
         "hel"},
        {"close after a chunk's data, before its line end",
         {steps({Step::send(kChunked + "5\r\nhello"), Step::close()})},
         {},
         kClosed,
         "hello"},
        {"stall in a chunk size line, then the rest",
         {steps({Step::send(kChunked + "5\r\nhello\r\n"), Step::delay(300),
                 Step::send("3\r\nabc\r\n0\r\n\r\n")})},
         {},
         "",
         "helloabc"},
        // Between redirects
        {"redirect target resets as soon as connected",
         {reply(response("302 Found", "", "Location: {other}/next\r\n"))},
         {steps({Step::reset()}, false)},
         kReset,
         "",
         true},
        {"redirect target closes before a status line",
         {reply(response("302 Found", "", "Location: {other}/next\r\n"))},
         {steps({Step::close()})},
         kClosed,
         ""},
        {"redirect target resets in its body",
         {reply(response("302 Found", "", "Location: {other}/next\r\n"))},
         {steps({Step::send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart"), Step::delay(50),
                 Step::reset()})},
         kReset,
         "part"},
        {"server closes instead of answering the redirected request on the same connection",
         {reply(response("301 Moved", "", "Location: /again\r\n"))},
         {},
         kClosed,
         ""},
        {"redirect's own body cut by a reset: the redirect still goes on",
         {steps({Step::send("HTTP/1.1 302 Found\r\nLocation: {other}/next\r\n"
                            "Content-Length: 10\r\n\r\nabc"),
                 Step::delay(50), Step::reset()})},
         {reply(response("200 OK", "arrived"))},
         "",
         "arrived"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer other(row.second);
        LoopbackServer server(
            withOther(row.first, "http://127.0.0.1:" + std::to_string(other.port())));
        net::TIdHTTP http;
        http.HandleRedirects = true;
        MemoryStream target;
        std::string error;
        try {
            http.Get(server.url("/first"), target);
        } catch (const Error& e) {
            error = e.message();
        }
        const bool wineTookTheReset =
            row.resetBeforeTheRequest && system::underWine() && error == kClosed;
        if (!wineTookTheReset) {
            EXPECT_EQ(error, row.error);
        }
        EXPECT_EQ(target.data(), row.body);
    }
}

} // namespace
} // namespace korvane::test
