#include "net/cookie_store.h"
#include "net/net_error.h"
#include "net/socket.h"
#include "net/url.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace korvane::net;

namespace {

TEST(Url, AddressTakenApart) {
    struct Row {
        const char* name;
        std::string address;
        std::string host, target, directory, hostHeader;
        int port;
    };
    const Row rows[] = {
        {"plain", "http://example.com/uploads/list.txt", "example.com", "/uploads/list.txt",
         "/uploads/", "example.com", 80},
        {"no path", "http://example.com", "example.com", "/", "/", "example.com", 80},
        {"query only", "http://example.com?a=1", "example.com", "/?a=1", "/", "example.com", 80},
        {"port 80 written", "http://example.com:80/x", "example.com", "/x", "/", "example.com", 80},
        {"port text kept as written", "http://example.com:0080/x", "example.com", "/x", "/",
         "example.com:0080", 80},
        {"port 8080", "http://Example.COM:8080/a/b/", "Example.COM", "/a/b/", "/a/b/",
         "Example.COM:8080", 8080},
        {"user information removed", "http://me:pw@host/x", "host", "/x", "/", "host", 80},
        {"fragment dropped", "http://host/a.zip#part", "host", "/a.zip", "/", "host", 80},
        {"backslashes", "http://host\\dir\\a.zip", "host", "/dir/a.zip", "/dir/", "host", 80},
        {"query with slashes keeps the directory", "http://host/d/f?x=/y/z", "host", "/d/f?x=/y/z",
         "/d/", "host", 80},
        {"nothing encoded but control bytes", "http://host/a b%41\x01\x7f", "host", "/a b%41%01%7F",
         "/", "host", 80},
        {"no scheme", "host/x", "host", "/x", "/", "host", 80},
        {"IPv6 literal keeps its brackets in the Host header", "http://[::1]:8080/x", "::1", "/x",
         "/", "[::1]:8080", 8080},
        {"port with leading zeros", "http://host:024680/x", "host", "/x", "/", "host:024680",
         24680},
        {"no scheme, an address in the query", "host/go?to=http://other/", "host",
         "/go?to=http://other/", "/", "host", 80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Url url = parseAddress(row.address);
        EXPECT_EQ(url.host, row.host);
        EXPECT_EQ(url.target, row.target);
        EXPECT_EQ(url.directoryPath, row.directory);
        EXPECT_EQ(url.hostHeader(), row.hostHeader);
        EXPECT_EQ(url.port, row.port);
    }
    for (const char* bad :
         {"http://host:0/", "http://host:65536/", "http://host:x/", "http://host:000000/",
          "http://host:0065536/", "http://ho\nst/", "http://host\t/"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseAddress(bad), HttpError);
    }
}

TEST(Url, LocationResolvedAgainstTheRequest) {
    const Url base = parseAddress("http://host:81/dir/sub/list.txt?q=1");
    struct Row {
        const char* location;
        std::string expectedHostHeader, target;
    };
    const Row rows[] = {
        {"files/a.zip", "host:81", "/dir/sub/files/a.zip"},
        {"/top.zip", "host:81", "/top.zip"},
        {"../a.zip", "host:81", "/dir/a.zip"},
        {"../../../../a.zip", "host:81", "/a.zip"},
        {"x/../y.zip", "host:81", "/dir/sub/y.zip"},
        {"a.zip?v=2#frag", "host:81", "/dir/sub/a.zip?v=2"},
        {"..\\win.zip", "host:81", "/dir/win.zip"},
        {"http://other/abs/../kept", "other", "/abs/../kept"},
        {"/login?next=http://127.0.0.1:1/x", "host:81", "/login?next=http://127.0.0.1:1/x"},
        {"go?to=http://other/", "host:81", "/dir/sub/go?to=http://other/"},
        {"a/b://c", "host:81", "/dir/sub/a/b://c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.location);
        const Url url = resolveLocation(base, row.location);
        EXPECT_EQ(url.scheme, "http");
        EXPECT_EQ(url.hostHeader(), row.expectedHostHeader);
        EXPECT_EQ(url.target, row.target);
    }
}

TEST(SocketErrors, WinsockNumbersAndTexts) {
    struct Row {
        int posix;
        std::string message;
    };
    const Row rows[] = {
        {ECONNREFUSED, "Socket Error # 10061\r\nConnection refused."},
        {ECONNRESET, "Socket Error # 10054\r\nConnection reset by peer."},
        {ETIMEDOUT, "Socket Error # 10060\r\nConnection timed out."},
        {EHOSTUNREACH, "Socket Error # 10065\r\nNo route to host."},
        {ENETUNREACH, "Socket Error # 10051\r\nNetwork is unreachable."},
        {ECONNABORTED, "Socket Error # 10053\r\nSoftware caused connection abort."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(socketErrorMessage(winsockNumberFor(row.posix)), row.message);
    }
    EXPECT_EQ(socketErrorMessage(11001), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(socketErrorMessage(12345), "Socket Error # 12345\r\n");
}

TEST(CookieStore, MatchingReplacementAndExpiry) {
    const std::time_t now = 1700000000; // 2023-11-14
    CookieStore store;
    store.store("a=1; Domain=.Example.com; Path=/", "www.example.com", now);
    store.store("b=2; domain=other.com; path=/", "www.example.com", now); // dropped
    store.store("c=3; path=/shop", "www.example.com", now);
    store.store("d=4; path=/; expires=Wed, 15 Nov 2023 00:00:00 GMT", "www.example.com", now);
    store.store("e=5; path=/; expires=Sunday, 06-Nov-94 08:49:37 GMT", "www.example.com", now);
    store.store("f=6; path=/; max-age=60", "www.example.com", now);
    store.store("x=1\rX-Injected: 1; path=/", "www.example.com", now); // control byte: ignored
    store.store("y=\x7f; path=/", "www.example.com", now);
    EXPECT_EQ(store.size(), 5u);

    struct Row {
        const char* name;
        std::string host, directory;
        std::time_t when;
        std::string header;
    };
    const Row rows[] = {
        {"host itself", "www.example.com", "/", now, "a=1; d=4; f=6"},
        {"path fits", "www.example.com", "/shop/", now, "a=1; c=3; d=4; f=6"},
        {"path only on a slash boundary", "www.example.com", "/shopping/", now, "a=1; d=4; f=6"},
        {"path one folder deeper", "www.example.com", "/shop/cart/", now, "a=1; c=3; d=4; f=6"},
        {"domain cookie on the parent", "example.com", "/", now, "a=1"},
        {"not on a look-alike", "badexample.com", "/", now, ""},
        {"host case ignored", "WWW.EXAMPLE.COM", "/", now, "a=1; d=4; f=6"},
        {"later: expired ones are gone", "www.example.com", "/", now + 86400, "a=1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(store.headerFor(row.host, row.directory, row.when), row.header);
    }
    store.store("a=new; domain=example.com; path=/", "example.com", now);
    EXPECT_EQ(store.headerFor("example.com", "/", now + 86400), "a=new");
    // A lifetime too long to add to the clock lasts for the run; it is not over already.
    store.store("g=7; path=/; max-age=9223372036854775807", "example.com", now);
    EXPECT_EQ(store.headerFor("example.com", "/", now + 86400), "a=new; g=7");
}

TEST(CookieStore, AnAddressHostMatchesOnlyItself) {
    const std::time_t now = 1700000000;
    struct Row {
        const char* name;
        std::string setCookie, requestHost, header;
    };
    const Row rows[] = {
        {"domain is the address", "a=1; domain=127.0.0.1; path=/", "127.0.0.1", "a=1"},
        {"domain is a tail of the address", "a=1; domain=.0.0.1; path=/", "127.0.0.1", ""},
        {"domain is the last number", "a=1; domain=1; path=/", "127.0.0.1", ""},
        {"IPv6 tail", "a=1; domain=1; path=/", "::1", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CookieStore store;
        store.store(row.setCookie, row.requestHost, now);
        EXPECT_EQ(store.headerFor(row.requestHost, "/", now), row.header);
        EXPECT_EQ(store.headerFor("10.0.0.1", "/", now), "");
    }
}

// A flood of cookies keeps a bounded, newest set per host, and the old ones it displaced
// are not sent.
TEST(CookieStore, BoundedPerHost) {
    const std::time_t now = 1700000000;
    CookieStore store;
    for (int i = 0; i < 80000; ++i)
        store.store("c" + std::to_string(i) + "=v; path=/", "flood.example", now);
    store.store("mine=1; path=/", "other.example", now);
    EXPECT_LE(store.size(), 1000u);
    const std::string header = store.headerFor("flood.example", "/", now);
    EXPECT_NE(header.find("c79999=v"), std::string::npos);
    EXPECT_EQ(header.find("c0=v"), std::string::npos);
    EXPECT_EQ(store.headerFor("other.example", "/", now), "mine=1");
    // Replacing a kept cookie does not push another out.
    const std::size_t kept = store.size();
    store.store("c79999=new; path=/", "flood.example", now);
    EXPECT_EQ(store.size(), kept);
    EXPECT_NE(store.headerFor("flood.example", "/", now).find("c79999=new"), std::string::npos);
}

TEST(CookieStore, DatesInTheUsualForms) {
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseCookieDate(text), std::optional<std::time_t>(784111777));
    }
    EXPECT_EQ(parseCookieDate("soon"), std::nullopt);
}

} // namespace
