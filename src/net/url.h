#pragma once

#include <string>

namespace korvane::net {

// An address taken apart the way the client needs it.
struct Url {
    std::string scheme;   // as written, e.g. "http"
    std::string host;     // as written, user information removed
    std::string portText; // as written; empty when the address names none
    int port = 80;
    std::string target;        // path, document and query: what the request line carries
    std::string directoryPath; // the target's path up to and including its last "/"

    // "Host" header value: the host, and ":" with the port unless that is exactly "80".
    std::string hostHeader() const;
};

// An address beginning with a scheme name and "://" (any other is taken as "http://" +
// address). Backslashes become slashes, a "#" fragment is dropped, and the bytes of the target
// that cannot stand in a request line as they are (blanks, control bytes, bytes past ASCII, a
// "%" without two hexadecimal digits, quotes, brackets) are percent-encoded. Throws HttpError
// for a bad port or a control character in the host.
Url parseAddress(const std::string& address);

// A "Location" value: absolute when it begins with a scheme name and "://", else relative to
// base.
Url resolveLocation(const Url& base, const std::string& location);

} // namespace korvane::net
