#pragma once

#include <ctime>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace korvane::net {

// One cookie as a "Set-Cookie" value gives it.
struct Cookie {
    std::string name;
    std::string value;
    std::string domain; // lower case, no leading "."; empty when the value names none
    std::string path;   // empty when it came without one: such a cookie is never sent
    bool secure = false;
    std::optional<std::time_t> expires; // a "Max-Age" counts from now and wins over "Expires"
};

// The cookie of one "Set-cookie" / "Set-cookie2" value got at now; nullopt when it has no
// name, or holds a control byte (a lone CR, say), which would travel back inside the
// "Cookie" line and could end it there: such a cookie is ignored whole, as browsers do.
std::optional<Cookie> parseSetCookie(const std::string& headerValue, std::time_t now);

// Cookies held in memory for the life of the client; nothing is written to disk. At most
// kMaxPerDomain cookies are kept per domain and kMaxCookies in all; a new one beyond either
// bound displaces the oldest there.
class CookieStore {
public:
    static constexpr std::size_t kMaxPerDomain = 50;
    static constexpr std::size_t kMaxCookies = 3000;

    // Stores the cookie of one "Set-cookie" / "Set-cookie2" value got from requestHost.
    void store(const std::string& headerValue, const std::string& requestHost, std::time_t now);
    // Drops expired cookies, then gives the "Cookie" header value for a request ("" for none).
    std::string headerFor(const std::string& host, const std::string& directoryPath,
                          std::time_t now);

    std::size_t size() const { return m_cookies.size(); }

private:
    using Cookies = std::list<Cookie>;

    static std::string keyOf(const Cookie& cookie);
    // Replaces the cookie of the same name, domain and path, or adds it within the bounds.
    void insert(Cookie cookie);
    void erase(Cookies::iterator at);

    Cookies m_cookies; // oldest first, the order they are sent in
    std::unordered_map<std::string, Cookies::iterator> m_byKey;
    std::unordered_map<std::string, std::size_t> m_perDomain;
};

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", asctime).
std::optional<std::time_t> parseCookieDate(const std::string& text);

} // namespace korvane::net
