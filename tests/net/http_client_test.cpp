#include "loopback_server.h"
#include "net/http_client.h"
#include "net/net_error.h"

#include <gtest/gtest.h>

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
};

Outcome get(TIdHTTP& http, const std::string& address) {
    Outcome outcome;
    http.HandleRedirects = true;
    http.OnWork = [&](TIdHTTP&, TWorkMode, std::int32_t count) {
        outcome.reports.push_back(count);
    };
    MemoryStream target;
    try {
        http.Get(address, target);
    } catch (const HttpError& e) {
        outcome.error = e.message();
    }
    outcome.body = target.data();
    return outcome;
}

std::string expectedHead(const std::string& target, const std::string& host,
                         const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + host +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
           extra + "\r\n";
}

TEST(HttpClientPlain, ContentLengthBodyAndExactRequest) {
    LoopbackServer server({reply(response("200 OK", "hello"))});
    TIdHTTP http;
    const Outcome outcome = get(http, server.url("/uploads/checklistupdate.txt"));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.body, "hello");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], expectedHead("/uploads/checklistupdate.txt",
                                                 "127.0.0.1:" + std::to_string(server.port())));
}

TEST(HttpClientPlain, CloseDelimitedBody) {
    LoopbackServer server({replyAndClose("HTTP/1.1 200 OK\r\n\r\nuntil the end")});
    TIdHTTP http;
    const Outcome outcome = get(http, server.url("/x"));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.body, "until the end");
}

TEST(HttpClientPlain, ErrorStatusFailsWithStatusLine) {
    LoopbackServer server({reply(response("404 Not Found", "<html>gone</html>"))});
    TIdHTTP http;
    const Outcome outcome = get(http, server.url("/missing"));
    EXPECT_EQ(outcome.error, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(outcome.body, "");
}

TEST(HttpClientPlain, RefusedConnection) {
    TIdHTTP http;
    const Outcome outcome = get(http, "http://127.0.0.1:" + std::to_string(unusedPort()) + "/");
    EXPECT_EQ(outcome.error, "Socket Error # 10061\r\nConnection refused.");
}

} // namespace
