#include "net/http_client.h"

#include "net/cookie_store.h"
#include "net/net_error.h"
#include "net/socket.h"
#include "net/text.h"
#include "net/url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <strings.h>
#include <vector>

namespace korvane::net {

namespace {

using text::lowered;
using text::trimmed;

constexpr std::size_t kMaxLineLength = 16384;
constexpr std::int64_t kBlockSize = 32768;
constexpr int kNoTimeLimit = -1;
constexpr int kErrorBodyWaitMs = 2000;
constexpr int kRedirectBodyWaitMs = 4000;

bool equalsIgnoringCase(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// A decimal number, sign allowed, that fits 32 bits; -1 otherwise.
std::int32_t parseContentLength(const std::string& text) {
    const std::string value = trimmed(text);
    std::size_t at = value.empty() || (value[0] != '-' && value[0] != '+') ? 0 : 1;
    if (at == value.size() || value.size() - at > 10)
        return -1;
    std::int64_t number = 0;
    for (; at < value.size(); ++at) {
        if (value[at] < '0' || value[at] > '9')
            return -1;
        number = number * 10 + (value[at] - '0');
    }
    if (value[0] == '-')
        number = -number;
    if (number > INT32_MAX || number < INT32_MIN)
        return -1;
    return static_cast<std::int32_t>(number);
}

// The second blank-separated word as a decimal number; -1 when there is none.
int parseStatusCode(const std::string& statusLine) {
    const auto start = statusLine.find_first_not_of(' ', statusLine.find(' '));
    if (statusLine.find(' ') == std::string::npos || start == std::string::npos)
        return -1;
    const std::string word = statusLine.substr(start, statusLine.find(' ', start) - start);
    if (word.empty() || word.size() > 9 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoi(word);
}

// The leading hexadecimal digits of a chunk size line.
std::optional<std::int64_t> parseChunkSize(const std::string& line) {
    const std::string text = trimmed(line);
    std::int64_t size = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            break;
        if (++digits > 15)
            return std::nullopt;
        size = size * 16 + value;
    }
    if (digits == 0)
        return std::nullopt;
    return size;
}

// Where redirect and error bodies go: counted, never kept, however long they claim to be.
class DiscardStream final : public Stream {
public:
    std::int64_t position() const override { return m_position; }
    void seek(std::int64_t position) override { m_position = position; }
    std::int64_t size() const override { return m_size; }
    void setSize(std::int64_t size) override { m_size = size; }
    void write(const char*, std::size_t length) override {
        m_position += static_cast<std::int64_t>(length);
        m_size = std::max(m_size, m_position);
    }

private:
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
};

struct Response {
    std::string statusLine;
    int code = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    bool headCut = false; // the server closed before the empty line ending the head
    std::int32_t contentLength = -1;

    std::string header(const char* name) const {
        for (const auto& [key, value] : headers) {
            if (equalsIgnoringCase(key, name))
                return value;
        }
        return {};
    }
    bool asksToClose() const {
        return equalsIgnoringCase(trimmed(header("Connection")), "close") ||
               equalsIgnoringCase(trimmed(header("Proxy-Connection")), "close") || closesAsHttp10();
    }
    // An HTTP/1.0 server closes after its response unless it offered keep-alive; a request
    // sent before its close arrives would fail (python3 -m http.server does this).
    bool closesAsHttp10() const {
        return lowered(statusLine.substr(0, 9)) == "http/1.0 " &&
               lowered(header("Connection")).find("keep-alive") == std::string::npos;
    }
    bool isChunked() const {
        return lowered(header("Transfer-Encoding")).find("chunked") != std::string::npos;
    }
};

std::string requestHead(const Url& url, const std::string& cookies) {
    std::string head = "GET " + url.target + " HTTP/1.1\r\n";
    head += "Content-Type: text/html\r\n";
    head += "Host: " + url.hostHeader() + "\r\n";
    head += "Accept: text/html, */*\r\n";
    head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!cookies.empty())
        head += "Cookie: " + cookies + "\r\n";
    head += "\r\n";
    return head;
}

} // namespace

struct TIdHTTP::Impl {
    explicit Impl(TIdHTTP& owner) : owner(owner) {}

    TIdHTTP& owner;
    std::unique_ptr<Connection> connection;
    std::string connectionHost; // lower case
    int connectionPort = 0;
    bool closeAsked = false;
    // Whether the last response was read to its end, so the connection can carry another.
    bool responseDone = true;
    Response last;
    CookieStore cookies;

    void dropConnection() { connection.reset(); }

    // At the end of a retrieval, succeeded or failed.
    void finish() {
        if (connection && (!responseDone || closeAsked || connection->peerClosed()))
            dropConnection();
    }

    void report(std::int64_t count) {
        if (owner.OnWork)
            owner.OnWork(owner, TWorkMode::wmRead, static_cast<std::int32_t>(count));
    }

    // A line without its end; nullopt when the server closes first.
    std::optional<std::string> readLine(int timeoutMs) {
        for (;;) {
            const char* data = connection->data();
            const std::size_t available = connection->available();
            if (const void* lf = std::memchr(data, '\n', available)) {
                const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
                std::string line(data, length);
                connection->consume(length + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.size() > kMaxLineLength)
                    throw HttpError("Max line length exceeded.");
                return line;
            }
            if (available > kMaxLineLength + 1)
                throw HttpError("Max line length exceeded.");
            if (!connection->fill(timeoutMs))
                return std::nullopt;
        }
    }

    Response readHead() {
        for (;;) {
            Response response;
            auto status = readLine(kNoTimeLimit);
            if (!status)
                throw HttpError("Connection Closed Gracefully.");
            response.statusLine = *status;
            response.code = parseStatusCode(response.statusLine);
            for (;;) {
                auto line = readLine(kNoTimeLimit);
                if (!line) {
                    response.headCut = true;
                    break;
                }
                if (line->empty())
                    break;
                const auto colon = line->find(':');
                if (colon != std::string::npos)
                    response.headers.emplace_back(trimmed(line->substr(0, colon)),
                                                  trimmed(line->substr(colon + 1)));
            }
            response.contentLength = parseContentLength(response.header("Content-Length"));
            if (response.code != 100)
                return response;
        }
    }

    // Waits for more bytes. When the server closes or the read fails, the bytes that did
    // arrive are still written (takeRest) before the close is answered or the error leaves.
    template <typename TakeRest> bool fillOrTakeRest(int timeoutMs, TakeRest& takeRest) {
        try {
            if (connection->fill(timeoutMs))
                return true;
        } catch (const HttpError&) {
            takeRest();
            throw;
        }
        takeRest();
        return false;
    }

    // Reads length bytes into s: first what is already buffered, then blocks of up to 32768,
    // each taken when whole. A close before the end is an error when cutIsError.
    void readKnown(Stream& s, std::int64_t length, int timeoutMs, bool cutIsError) {
        std::int64_t remaining = length;
        std::int64_t count = 0;
        auto take = [&](std::int64_t n, bool reportIt) {
            s.write(connection->data(), static_cast<std::size_t>(n));
            connection->consume(static_cast<std::size_t>(n));
            remaining -= n;
            count += n;
            if (reportIt)
                report(count);
        };
        auto takeRest = [&] {
            const auto rest =
                std::min(remaining, static_cast<std::int64_t>(connection->available()));
            if (rest > 0)
                take(rest, false);
        };
        if (const auto now =
                std::min(remaining, static_cast<std::int64_t>(connection->available()));
            now > 0)
            take(now, true);
        while (remaining > 0) {
            const std::int64_t block = std::min(kBlockSize, remaining);
            while (static_cast<std::int64_t>(connection->available()) < block) {
                if (!fillOrTakeRest(timeoutMs, takeRest)) {
                    if (cutIsError)
                        throw HttpError("Connection Closed Gracefully.");
                    return;
                }
            }
            take(block, true);
        }
    }

    // Blocks of exactly 32768 bytes until the close; the piece left at the close is written
    // but not reported.
    void readUntilClose(Stream& s, int timeoutMs) {
        std::int64_t count = 0;
        auto takeRest = [&] {
            s.write(connection->data(), connection->available());
            connection->consume(connection->available());
        };
        for (;;) {
            while (static_cast<std::int64_t>(connection->available()) < kBlockSize) {
                if (!fillOrTakeRest(timeoutMs, takeRest))
                    return;
            }
            s.write(connection->data(), kBlockSize);
            connection->consume(kBlockSize);
            count += kBlockSize;
            report(count);
        }
    }

    void readChunked(Stream& s, int timeoutMs, bool cutIsError) {
        auto cut = [&] {
            if (cutIsError)
                throw HttpError("Connection Closed Gracefully.");
        };
        for (;;) {
            const auto line = readLine(timeoutMs);
            if (!line)
                return cut();
            const auto size = parseChunkSize(*line);
            if (!size)
                throw HttpError("Invalid chunk size in the response: \"" + line->substr(0, 64) +
                                "\"");
            if (*size == 0) {
                readLine(timeoutMs); // the line after the last chunk
                return;
            }
            readKnown(s, *size, timeoutMs, cutIsError);
            if (!readLine(timeoutMs))
                return cut();
        }
    }

    void readBody(Stream& s, const Response& response, int timeoutMs, bool cutIsError) {
        try {
            if (response.contentLength > 0) {
                // The file grows once, before the first byte.
                const std::int64_t end = s.position() + response.contentLength;
                if (s.size() < end)
                    s.setSize(end);
                readKnown(s, response.contentLength, timeoutMs, cutIsError);
            } else if (response.isChunked()) {
                readChunked(s, timeoutMs, cutIsError);
            } else if (response.contentLength < 0) {
                readUntilClose(s, timeoutMs);
            }
        } catch (...) {
            try {
                s.setSize(s.position());
            } catch (const Error&) {
                // The first failure is the one to report.
            }
            throw;
        }
        s.setSize(s.position());
    }

    bool oneRequest(Url& url, int hops, Stream& target, std::int64_t start);
};

TIdHTTP::TIdHTTP() : m_impl(std::make_unique<Impl>(*this)) {}
TIdHTTP::~TIdHTTP() = default;

std::int32_t TIdHTTP::responseContentLength() const {
    return m_impl->last.contentLength;
}

void TIdHTTP::Get(const std::string& address, Stream& target) {
    Impl& d = *m_impl;
    const std::int64_t start = target.position();
    Url url = parseAddress(address);
    for (int hops = 1;; ++hops) {
        bool again;
        try {
            again = d.oneRequest(url, hops, target, start);
        } catch (...) {
            d.finish();
            throw;
        }
        if (!again)
            break;
    }
    d.finish();
}

// One request and its response; true when a redirect is to be followed to url.
bool TIdHTTP::Impl::oneRequest(Url& url, int hops, Stream& target, std::int64_t start) {
    const std::string host = lowered(url.host);
    if (connection && (closeAsked || !responseDone || host != connectionHost ||
                       url.port != connectionPort || connection->closedWhileIdle()))
        dropConnection();
    if (equalsIgnoringCase(url.scheme, "https"))
        throw HttpError("IOHandler value is not valid");
    if (!connection) {
        connection = Connection::open(url.host, url.port);
        connectionHost = host;
        connectionPort = url.port;
    }
    closeAsked = false;
    responseDone = false;

    connection->sendAll(
        requestHead(url, cookies.headerFor(url.host, url.directoryPath, std::time(nullptr))));
    last = readHead();
    const Response& response = last;
    for (const auto& [name, value] : response.headers) {
        if (equalsIgnoringCase(name, "Set-Cookie") || equalsIgnoringCase(name, "Set-Cookie2"))
            cookies.store(value, url.host, std::time(nullptr));
    }
    closeAsked = response.asksToClose();

    const std::string location = response.header("Location");
    const int code = response.code;
    const bool isRedirect = !location.empty() || (code >= 300 && code <= 399 && code != 304);
    // A redirect we do not follow (redirects off, or no address to go to) ends like an error.
    if (isRedirect && owner.HandleRedirects && !location.empty()) {
        DiscardStream scratch;
        try {
            readBody(scratch, response, kRedirectBodyWaitMs, false);
            responseDone = true;
        } catch (const HttpError&) {
            // The redirect's body does not matter; the connection just cannot be reused.
        }
        target.seek(start);
        target.setSize(start);
        if (hops >= owner.RedirectMaximum)
            throw HttpError("Too many redirects.");
        url = resolveLocation(url, location);
        return true;
    }
    const bool success = code >= 200 && code <= 299 && !isRedirect;
    if (success && response.headCut)
        throw HttpError("Undefined situation");
    if (success) {
        if (code != 204)
            readBody(target, response, kNoTimeLimit, true);
        responseDone = true;
        return false;
    }
    DiscardStream scratch;
    readBody(scratch, response, kErrorBodyWaitMs, false);
    responseDone = true;
    throw HttpError(response.statusLine);
}

} // namespace korvane::net
