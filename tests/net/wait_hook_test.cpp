// The client's wait callback, which a window uses to stay alive during a retrieval: it is called
// while the server is slow and while a connection opens, and what it throws ends the retrieval
// with the target holding the bytes written.
#include "loopback_server.h"
#include "net/http_client.h"
#include "support/stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using korvane::MemoryStream;
using korvane::net::TIdHTTP;
using namespace korvane::test;

namespace {

struct Stop {};

// Throws Stop on the given call.
struct StopOnCall {
    int calls = 0;
    int stopAt;
    void operator()() {
        if (++calls == stopAt)
            throw Stop{};
    }
};

TEST(WaitHook, ASlowServerIsWaitedForWithTheHookRunningAndItsStopKeepsTheBytesWritten) {
    const std::string body(200000, 'x');
    LoopbackServer server(
        {{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body.substr(0, 70000)),
           Step::delay(20000), Step::send(body.substr(70000))}}});
    TIdHTTP http;
    StopOnCall stop{.stopAt = 4};
    http.WhileWaiting = [&] { stop(); };
    std::int32_t reported = 0;
    http.OnWork = [&](TIdHTTP&, korvane::net::TWorkMode, std::int32_t count) { reported = count; };
    MemoryStream target;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(http.Get(server.url("/slow"), target), Stop);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(stop.calls, 4);
    // Cut back from the announced 200000 to what was taken and reported.
    EXPECT_GT(reported, 0);
    EXPECT_EQ(target.data(), body.substr(0, static_cast<std::size_t>(reported)));
}

TEST(WaitHook, IsCalledWhileAConnectionOpens) {
    const StalledConnections stalled;
    TIdHTTP http;
    StopOnCall stop{.stopAt = 3};
    http.WhileWaiting = [&] { stop(); };
    MemoryStream target;
    EXPECT_THROW(http.Get("http://127.0.0.1:" + std::to_string(stalled.port()) + "/", target),
                 Stop);
    EXPECT_EQ(stop.calls, 3);
}

} // namespace
