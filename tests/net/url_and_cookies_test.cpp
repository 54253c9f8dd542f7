/*
 * Table-driven tests for the network helpers. parseAddress splits an address into host, request
 * target, directory, Host header and port, and rejects bad ports and control bytes.
 * resolveLocation resolves a redirect's Location against the request's Url. The socket helpers map
 * system error numbers to Winsock numbers and texts. parseSetCookie, CookieStore and
 * parseCookieDate read Set-Cookie values, keep them per host and build Cookie headers. Each row
 * runs under SCOPED_TRACE with its name, so a failure names the row, and the cookie tests pass an
 * explicit clock so expiry is checked without waiting.
 */
#include "net/cookie_store.h"
#include "net/net_error.h"
#include "net/socket.h"
#include "net/url.h"

#include "test_system.h"
#include <cerrno>

#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace korvane::net;

namespace {

TEST(Url, AddressTakenApart) {
    struct Row {
        const char* name;
        std::string address;
        // directory is the target's path up to and including its last slash, with any query left
        // out, so /d/f?x=/y/z gives /d/.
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
        {"what may stand raw stays as written", "http://host/d-._~!$&'()*+,;=:@/f?q=/?%2F%aa&x=y",
         "host", "/d-._~!$&'()*+,;=:@/f?q=/?%2F%aa&x=y", "/d-._~!$&'()*+,;=:@/", "host", 80},
        {"blanks, controls and bytes past ASCII are encoded", "http://host/a b%41\x01\x7f\xc5\xbc",
         "host", "/a%20b%41%01%7F%C5%BC", "/", "host", 80},
        {"quotes, brackets and the like are encoded", "http://host/\"<>[]^`{|}", "host",
         "/%22%3C%3E%5B%5D%5E%60%7B%7C%7D", "/", "host", 80},
        {"a % without two hexadecimal digits is encoded", "http://host/100%.zip?a=%4&b=%zz%",
         "host", "/100%25.zip?a=%254&b=%25zz%25", "/", "host", 80},
        {"no host at all", "http://:8080/x", "", "/x", "/", ":8080", 8080},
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
    // Each of these must throw HttpError: a port of zero (also written 000000), one above 65535
    // (also behind leading zeros, 0065536), a port that is not a number, and a newline or tab in
    // the host.
    for (const char* bad :
         {"http://host:0/", "http://host:65536/", "http://host:x/", "http://host:000000/",
          "http://host:0065536/", "http://ho\nst/", "http://host\t/"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseAddress(bad), HttpError);
    }
}

// Relative Locations are resolved against the base target's directory, /dir/sub/ here. Dot
// segments are collapsed but never climb above the root, so ../../../../a.zip gives /a.zip. An
// absolute address replaces the base whole and keeps its path as written, dots included. A ://
// inside a query or after a slash does not make a Location absolute.
TEST(Url, LocationResolvedAgainstTheRequest) {
    // Port 81 is not the default, so relative rows expect the Host header host:81. The base query
    // ?q=1 is carried into no result.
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
        {"a b.zip", "host:81", "/dir/sub/a%20b.zip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.location);
        const Url url = resolveLocation(base, row.location);
        EXPECT_EQ(url.scheme, "http");
        EXPECT_EQ(url.hostHeader(), row.expectedHostHeader);
        EXPECT_EQ(url.target, row.target);
    }
}

// Each row pairs an error with the number POSIX systems report for it and the Winsock number the
// code reports instead. The message is "Socket Error # " and that number, a CRLF, then a fixed
// text.
TEST(SocketErrors, WinsockNumbersAndTexts) {
    struct Row {
        int posix; // what POSIX systems report instead
        int winsock;
        std::string message;
    };
    const Row rows[] = {
        {ECONNREFUSED, 10061, "Socket Error # 10061\r\nConnection refused."},
        {ECONNRESET, 10054, "Socket Error # 10054\r\nConnection reset by peer."},
        {ETIMEDOUT, 10060, "Socket Error # 10060\r\nConnection timed out."},
        {EHOSTUNREACH, 10065, "Socket Error # 10065\r\nNo route to host."},
        {ENETUNREACH, 10051, "Socket Error # 10051\r\nNetwork is unreachable."},
        {ECONNABORTED, 10053, "Socket Error # 10053\r\nSoftware caused connection abort."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        // Windows reports the numbers themselves.
        const int reported = korvane::test::system::onWindows() ? row.winsock : row.posix;
        EXPECT_EQ(winsockNumberFor(reported), row.winsock);
        EXPECT_EQ(socketErrorMessage(row.winsock), row.message);
    }
    // A number outside the rows still gets its text, here 11001 with Host not found. A number with
    // no known text, 12345, ends right after the CRLF.
    EXPECT_EQ(socketErrorMessage(11001), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(socketErrorMessage(12345), "Socket Error # 12345\r\n");
}

// One Set-Cookie value taken apart; what the store then makes of it is tested below.
TEST(SetCookie, OneValueTakenApart) {
    // A fixed clock that max-age counts from, so max-age=60 expects 1700000060.
    const std::time_t now = 1700000000;
    // The largest time_t, which a max-age too large to add to now is clamped to instead of
    // wrapping.
    const std::time_t latest = std::numeric_limits<std::time_t>::max();
    struct Row {
        const char* name;
        std::string value;
        std::optional<Cookie> cookie; // nullopt: ignored whole
    };
    // Builds the expected cookie. The defaults stand for attributes the value does not set: empty
    // domain and path, not secure, no expiry.
    auto cookie = [](std::string name, std::string value, std::string domain = {},
                     std::string path = {}, bool secure = false,
                     std::optional<std::time_t> expires = std::nullopt) {
        return std::optional<Cookie>(Cookie{std::move(name), std::move(value), std::move(domain),
                                            std::move(path), secure, expires});
    };
    // The rows show the parsing rules. Blanks are trimmed around names, values and attributes, and
    // a tab counts as a blank. The value runs on past further = signs, and attribute names ignore
    // case. The domain loses one leading dot and is lowered, while the path keeps its case. A
    // max-age of 0 or below gives now - 1, so the cookie is already over. max-age beats expires,
    // and a max-age that is not a number is ignored. Any CR, LF or DEL rejects the whole value.
    // The expires row is 6400 s after now, 1700006400.
    const Row rows[] = {
        {"name and value only", "a=1", cookie("a", "1")},
        {"blanks around everything", "  a  =  1  ;  Path  =  /x  ", cookie("a", "1", "", "/x")},
        {"value holding =", "a=b=c", cookie("a", "b=c")},
        {"no = at all", "flag", cookie("flag", "")},
        {"empty value", "a=; path=/", cookie("a", "", "", "/")},
        {"attribute names in any case", "a=1; PATH=/p; DoMaIn=.Example.COM; SECURE",
         cookie("a", "1", "example.com", "/p", true)},
        {"only the first leading dot goes", "a=1; domain=..x.org", cookie("a", "1", ".x.org")},
        {"the path as written", "a=1; path=/Dir/", cookie("a", "1", "", "/Dir/")},
        {"expires", "a=1; expires=Wed, 15 Nov 2023 00:00:00 GMT",
         cookie("a", "1", "", "", false, 1700006400)},
        {"expires no date", "a=1; expires=soon", cookie("a", "1")},
        {"max-age counts from now", "a=1; max-age=60", cookie("a", "1", "", "", false, now + 60)},
        {"max-age 0 is over already", "a=1; max-age=0", cookie("a", "1", "", "", false, now - 1)},
        {"negative max-age", "a=1; max-age=-5", cookie("a", "1", "", "", false, now - 1)},
        {"max-age too long is clamped", "a=1; max-age=9223372036854775807",
         cookie("a", "1", "", "", false, latest)},
        {"max-age wins over expires after it",
         "a=1; max-age=60; expires=Wed, 15 Nov 2023 00:00:00 GMT",
         cookie("a", "1", "", "", false, now + 60)},
        {"max-age not a number leaves the one before", "a=1; max-age=60; max-age=later",
         cookie("a", "1", "", "", false, now + 60)},
        {"unknown attributes passed over", "a=1; HttpOnly; SameSite=Lax; version=1",
         cookie("a", "1")},
        {"a tab is no control byte here", "a=1\t; path=/", cookie("a", "1", "", "/")},
        {"no name", "=1; path=/", std::nullopt},
        {"nothing", "", std::nullopt},
        {"a CR", "x=1\rX-Injected: 1; path=/", std::nullopt},
        {"a LF in an attribute", "x=1; path=/\n", std::nullopt},
        {"DEL", "y=\x7f", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = parseSetCookie(row.value, now);
        // ASSERT leaves the whole test on a mismatch, so the dereferences below never meet an
        // empty optional.
        ASSERT_EQ(parsed.has_value(), row.cookie.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->name, row.cookie->name);
        EXPECT_EQ(parsed->value, row.cookie->value);
        EXPECT_EQ(parsed->domain, row.cookie->domain);
        EXPECT_EQ(parsed->path, row.cookie->path);
        EXPECT_EQ(parsed->secure, row.cookie->secure);
        EXPECT_EQ(parsed->expires, row.cookie->expires);
    }
}

TEST(CookieStore, MatchingReplacementAndExpiry) {
    const std::time_t now = 1700000000; // 2023-11-14
    CookieStore store;
    store.store("a=1; Domain=.Example.com; Path=/", "www.example.com", now);
    store.store("b=2; domain=other.com; path=/", "www.example.com", now); // dropped
    store.store("c=3; path=/shop", "www.example.com", now);
    // d expires at 1700006400, 6400 s after now, so it is sent now but not a day later.
    store.store("d=4; path=/; expires=Wed, 15 Nov 2023 00:00:00 GMT", "www.example.com", now);
    // The two-digit year 94 is read as 1994, so e is already over when stored.
    store.store("e=5; path=/; expires=Sunday, 06-Nov-94 08:49:37 GMT", "www.example.com", now);
    store.store("f=6; path=/; max-age=60", "www.example.com", now);
    store.store("x=1\rX-Injected: 1; path=/", "www.example.com", now); // control byte: ignored
    store.store("y=\x7f; path=/", "www.example.com", now);
    // Five entries are held: a, c, d, e and f. Cookie e counts though its date has passed, and no
    // header below sends it. Cookies b, x and y are not held.
    EXPECT_EQ(store.size(), 5u);

    struct Row {
        const char* name;
        std::string host, directory;
        std::time_t when;
        std::string header;
    };
    // c's path /shop fits only /shop/ and folders under it, not /shopping/. Only a is a domain
    // cookie, so the parent example.com gets it alone, and a name merely ending in example.com
    // gets nothing. A day later only a, which has no expiry, is left. In these rows, cookies come
    // out in the order they were stored.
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
    // Same name, domain and path as a=1, so it replaces a=1 instead of standing beside it. A day
    // later the header holds a=new alone.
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
    // 80000 distinct names on one host, far more than the 1000 entries the size check allows. The
    // newest, c79999, must stay and the first, c0, must be gone.
    for (int i = 0; i < 80000; ++i)
        store.store("c" + std::to_string(i) + "=v; path=/", "flood.example", now);
    // Stored on another host after the flood, and still sent on its own.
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

// Three forms all give the same time_t, 784111777: the GMT form with a four-digit year, the form
// with a full weekday, dashes and a two-digit year, and the asctime form with no zone. Text
// holding no date gives nullopt.
TEST(CookieStore, DatesInTheUsualForms) {
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseCookieDate(text), std::optional<std::time_t>(784111777));
    }
    EXPECT_EQ(parseCookieDate("soon"), std::nullopt);
}

} // namespace
