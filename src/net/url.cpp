#include "net/url.h"

#include "net/net_error.h"
#include "support/control_byte.h"
#include "support/dot_segments.h"
#include "support/hex_digit.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace korvane::net {

namespace {

// Drops the fragment and turns backslashes into slashes.
std::string normalised(std::string text) {
    if (const auto hash = text.find('#'); hash != std::string::npos)
        text.erase(hash);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

constexpr char kHex[] = "0123456789ABCDEF";

void appendEncoded(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Control bytes would end the request line early and let the address add headers.
std::string encodeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isControlByte(c))
            appendEncoded(out, c);
        else
            out += ch;
    }
    return out;
}

// What a path or query may hold as it is: letters, digits, "-._~", "!$&'()*+,;=", ":", "@",
// "/" and "?". A "%" stays where two hexadecimal digits follow it, as the address is taken to
// be encoded already.
bool standsRaw(const std::string& target, std::size_t at) {
    const auto c = static_cast<unsigned char>(target[at]);
    if (std::isalnum(c) && c < 0x80)
        return true;
    if (c == '%')
        return at + 2 < target.size() && hexDigit(target[at + 1]) >= 0 &&
               hexDigit(target[at + 2]) >= 0;
    return c != 0 && std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr;
}

// A blank, a control byte or a byte past ASCII would break the request line or reach the
// server as something else; each such byte is percent-encoded.
std::string encodeTarget(const std::string& target) {
    std::string out;
    out.reserve(target.size());
    for (std::size_t at = 0; at < target.size(); ++at) {
        if (standsRaw(target, at))
            out += target[at];
        else
            appendEncoded(out, static_cast<unsigned char>(target[at]));
    }
    return out;
}

// Where "://" ends a scheme name (a letter, then letters, digits, "+", "-", "."), or npos.
std::size_t schemeEnd(const std::string& text) {
    const auto end = text.find("://");
    if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::string::npos;
    const bool name = std::all_of(
        text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end),
        [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
    return name ? end : std::string::npos;
}

std::string directoryOf(const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    return path.substr(0, path.rfind('/') + 1);
}

void setTarget(Url& url, std::string target) {
    if (target.empty() || target.front() != '/')
        target.insert(target.begin(), '/');
    url.target = encodeTarget(target);
    url.directoryPath = directoryOf(url.target);
}

// A ".." segment removes the directory before it.
std::string foldDotDot(const std::string& target) {
    const auto queryAt = target.find('?');
    const std::string path = target.substr(0, queryAt);
    const std::string query = queryAt == std::string::npos ? "" : target.substr(queryAt);
    std::string out;
    for (const auto& segment : foldDotSegments(path.substr(1), DotSegments::kept).segments)
        out += "/" + segment;
    return (out.empty() ? "/" : out) + query;
}

} // namespace

std::string Url::hostHeader() const {
    // An IPv6 literal goes back into the brackets it was written in.
    const std::string written = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return portText.empty() || portText == "80" ? written : written + ":" + portText;
}

Url parseAddress(const std::string& address) {
    std::string text = normalised(address);
    Url url;
    auto end = schemeEnd(text);
    if (end == std::string::npos) {
        text = "http://" + text;
        end = 4;
    }
    url.scheme = text.substr(0, end);
    const std::string rest = text.substr(end + 3);
    const auto authorityEnd = rest.find_first_of("/?");
    std::string authority = rest.substr(0, authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);

    // A bracketed IPv6 literal keeps its colons.
    const auto closing =
        !authority.empty() && authority.front() == '[' ? authority.find(']') : std::string::npos;
    const auto colon = authority.find(':', closing == std::string::npos ? 0 : closing);
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos)
        url.portText = authority.substr(colon + 1);
    if (url.host.size() > 1 && url.host.front() == '[' && url.host.back() == ']')
        url.host = url.host.substr(1, url.host.size() - 2);

    if (std::any_of(url.host.begin(), url.host.end(),
                    [](unsigned char c) { return isControlByte(c); }))
        throw HttpError("Invalid host name: the address holds a control character in its host");
    if (!url.portText.empty()) {
        const bool digits = std::all_of(url.portText.begin(), url.portText.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        // Leading zeros do not count towards the five digits.
        const auto significant = url.portText.find_first_not_of('0');
        const long port =
            digits && significant != std::string::npos && url.portText.size() - significant <= 5
                ? std::stol(url.portText.substr(significant))
                : 0;
        if (port < 1 || port > 65535)
            throw HttpError("Invalid port number: \"" + encodeControls(url.portText) + "\"");
        url.port = static_cast<int>(port);
    }
    setTarget(url, authorityEnd == std::string::npos ? "" : rest.substr(authorityEnd));
    return url;
}

Url resolveLocation(const Url& base, const std::string& location) {
    if (schemeEnd(location) != std::string::npos)
        return parseAddress(location);
    const std::string relative = normalised(location);
    Url url = base;
    url.scheme = "http";
    setTarget(url, foldDotDot(!relative.empty() && relative.front() == '/'
                                  ? relative
                                  : base.directoryPath + relative));
    return url;
}

} // namespace korvane::net
