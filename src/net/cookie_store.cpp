/*
 * Parses Set-Cookie values into Cookie records and builds the Cookie header for a request. Cookies
 * are kept in m_cookies in insertion order, with m_byKey mapping name, domain and path to their
 * place and m_perDomain counting them per domain; erase() keeps all three in step. store() parses
 * a cookie, gives it the request host as its domain or checks the domain it names, and hands it to
 * insert(), which replaces a cookie with the same key or evicts the oldest ones to stay within the
 * limits. headerFor() drops expired cookies before it joins those that fit.
 */
#include "net/cookie_store.h"

#include "net/socket_system.h"
#include "net/text.h"
#include "support/control_byte.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <strings.h>

namespace korvane::net {

namespace {

using text::lowered;
using text::trimmed;

// A domain fits its own host and the hosts below it; an address host only itself.
bool domainFits(const std::string& domain, const std::string& host) {
    // An empty domain fits no host.
    if (domain.empty())
        return false;
    if (host == domain)
        return true;
    // An address literal fits only an identical domain.
    if (system::isAddressLiteral(host))
        return false;
    // The byte before the suffix must be a dot: "a.b" fits "x.a.b" but not "xa.b".
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// The cookie's path is the directory or a folder above it, ending on a "/" boundary.
bool pathFits(const std::string& cookiePath, const std::string& directoryPath) {
    // "/docs" fits "/docs" and "/docs/x" but not "/docsx"; "/docs/" fits "/docs/x". An empty
    // cookiePath must not reach here; headerFor skips those.
    if (!directoryPath.starts_with(cookiePath))
        return false;
    return directoryPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           directoryPath[cookiePath.size()] == '/';
}

// nullopt when the value is no number.
std::optional<std::time_t> expiryOfMaxAge(const std::string& value, std::time_t now) {
    try {
        // long long: a long is 32 bits on Windows.
        const long long seconds = std::stoll(value);
        // Clamped: a huge lifetime must not wrap round into the past.
        const std::time_t latest = std::numeric_limits<std::time_t>::max();
        // Zero or a negative value means already expired.
        return seconds <= 0 ? now - 1 : seconds > latest - now ? latest : now + seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every attribute but "Max-Age"; unknown ones are passed over.
void applyAttribute(Cookie& cookie, const std::string& attribute, const std::string& value) {
    if (attribute == "domain") {
        // The name is already lowered; one leading dot is dropped, so ".a.b" becomes "a.b".
        cookie.domain = lowered(value);
        if (!cookie.domain.empty() && cookie.domain.front() == '.')
            cookie.domain.erase(0, 1);
    } else if (attribute == "path") {
        cookie.path = value;
    } else if (attribute == "secure") {
        cookie.secure = true;
    } else if (attribute == "expires") {
        // An Expires that cannot be parsed is ignored, and any earlier one stays.
        if (const auto when = parseCookieDate(value))
            cookie.expires = when;
    }
}

// Days from 1970-01-01 to the first of the month (1 to 12), by the proleptic Gregorian
// calendar, as timegm counts them; any year.
long long daysFromCivil(long long year, unsigned month) {
    // Counts years from March, so that a leap day falls at a year's end. For 1970-01 the year
    // becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080; 4 × 146097 + 135080 −
    // 719468 gives 0.
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

} // namespace

std::optional<std::time_t> parseCookieDate(const std::string& text) {
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    // Minutes and seconds default to 0, but an hour must be found.
    int day = -1, month = -1, year = -1, hour = -1, minute = 0, second = 0;
    std::string token;
    auto take = [&] {
        if (token.empty())
            return;
        if (token.find(':') != std::string::npos) {
            // At least the hour and minute must be read, or the time counts as missing.
            if (std::sscanf(token.c_str(), "%d:%d:%d", &hour, &minute, &second) < 2)
                hour = -1;
        } else if (std::all_of(token.begin(), token.end(),
                               [](unsigned char c) { return std::isdigit(c); })) {
            // At most six digits go to stoi, so it cannot overflow; the first number of up to two
            // digits is the day, and any other number sets the year.
            const int number = std::stoi(token.substr(0, 6));
            if (day < 0 && token.size() <= 2)
                day = number;
            else
                year = number;
        } else if (token.size() >= 3) {
            const std::string prefix = lowered(token.substr(0, 3));
            // Matched on the first three letters whatever their case, so "September" counts; other
            // words, such as "GMT", are passed over.
            for (int m = 0; m < 12; ++m) {
                if (prefix == kMonths[m])
                    month = m;
            }
        }
        token.clear();
    };
    for (const char c : text) {
        if (c == ' ' || c == ',' || c == '-' || c == '\t')
            take();
        else
            token += c;
    }
    take();
    // Every field but minute and second must have been found and lie in range.
    if (day < 1 || day > 31 || month < 0 || year < 0 || hour < 0 || hour > 23)
        return std::nullopt;
    // Two-digit years: 0 to 69 become 2000 to 2069, and 70 to 99 become 1970 to 1999.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    const long long days = daysFromCivil(year, static_cast<unsigned>(month + 1)) + (day - 1);
    // No time zone is applied, so the result is counted as UTC: "01 Jan 1970 00:00:10" gives 10.
    return static_cast<std::time_t>(((days * 24 + hour) * 60 + minute) * 60LL + second);
}

std::optional<Cookie> parseSetCookie(const std::string& headerValue, std::time_t now) {
    // Any control byte but a tab rejects the whole value.
    if (std::any_of(headerValue.begin(), headerValue.end(),
                    [](unsigned char c) { return isControlByte(c) && c != '\t'; }))
        return std::nullopt;
    Cookie cookie;
    std::optional<std::time_t> maxAgeExpiry;
    bool first = true;
    std::size_t start = 0;
    // With <=, an empty piece after a final ';' is still visited, and an empty header yields one
    // empty piece and so no name.
    while (start <= headerValue.size()) {
        auto end = headerValue.find(';', start);
        if (end == std::string::npos)
            end = headerValue.size();
        const std::string part = headerValue.substr(start, end - start);
        start = end + 1;
        const auto equals = part.find('=');
        const std::string key = trimmed(part.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? "" : trimmed(part.substr(equals + 1));
        // The first piece is the name and value; a first piece without '=' gives a name with an
        // empty value.
        if (first) {
            cookie.name = key;
            cookie.value = value;
            first = false;
        } else if (const std::string attribute = lowered(key); attribute == "max-age") {
            if (const auto when = expiryOfMaxAge(value, now))
                maxAgeExpiry = when;
        } else {
            applyAttribute(cookie, attribute, value);
        }
    }
    if (cookie.name.empty())
        return std::nullopt;
    if (maxAgeExpiry)
        cookie.expires = maxAgeExpiry;
    return cookie;
}

void CookieStore::store(const std::string& headerValue, const std::string& requestHost,
                        std::time_t now) {
    auto cookie = parseSetCookie(headerValue, now);
    if (!cookie)
        return;
    const std::string host = lowered(requestHost);
    // Without a Domain attribute the cookie takes the lowered request host.
    if (cookie->domain.empty())
        cookie->domain = host;
    else if (!domainFits(cookie->domain, host))
        return;
    insert(std::move(*cookie));
}

void CookieStore::insert(Cookie cookie) {
    const std::string key = keyOf(cookie);
    // A cookie with the same key is overwritten where it stands, and the counts stay as they were.
    if (const auto same = m_byKey.find(key); same != m_byKey.end()) {
        *same->second = std::move(cookie);
        return;
    }
    // At the domain's limit, the first cookie of that domain in m_cookies, its oldest, is evicted
    // first.
    if (m_perDomain[cookie.domain] >= kMaxPerDomain) {
        const auto oldest = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) {
            return c.domain == cookie.domain;
        });
        erase(oldest);
    }
    // Then the oldest cookie of all goes, if the store is full.
    if (m_cookies.size() >= kMaxCookies)
        erase(m_cookies.begin());
    ++m_perDomain[cookie.domain];
    m_byKey.emplace(key, m_cookies.insert(m_cookies.end(), std::move(cookie)));
}

std::string CookieStore::keyOf(const Cookie& cookie) {
    // NUL separators keep the fields apart, so ("ab","c") and ("a","bc") get different keys.
    return cookie.name + '\0' + cookie.domain + '\0' + cookie.path;
}

void CookieStore::erase(Cookies::iterator at) {
    m_byKey.erase(keyOf(*at));
    // The domain's count is dropped from the map once it reaches zero.
    if (const auto count = m_perDomain.find(at->domain); --count->second == 0)
        m_perDomain.erase(count);
    m_cookies.erase(at);
}

std::string CookieStore::headerFor(const std::string& host, const std::string& directoryPath,
                                   std::time_t now) {
    for (auto at = m_cookies.begin(); at != m_cookies.end();) {
        // The next iterator is taken before at may be erased.
        const auto next = std::next(at);
        if (at->expires && *at->expires <= now)
            erase(at);
        at = next;
    }
    const std::string requestHost = lowered(host);
    std::string header;
    for (const Cookie& c : m_cookies) {
        // Skips empty values, cookies marked secure, and cookies without a path, as well as those
        // whose domain or path does not fit.
        if (c.value.empty() || c.secure || c.path.empty() || !domainFits(c.domain, requestHost) ||
            !pathFits(c.path, directoryPath))
            continue;
        if (!header.empty())
            header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

} // namespace korvane::net
