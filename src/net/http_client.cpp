#include "net/http_client.h"

#include "net/cookie_store.h"
#include "net/net_error.h"
#include "net/socket.h"
#include "net/text.h"
#include "net/url.h"
#include "support/hex_digit.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <strings.h>
#include <vector>

namespace korvane::net {

namespace {

using text::lowered;
using text::trimmed;

constexpr std::size_t kMaxLineLength = 16384;
// A head is refused past this many bytes, however short its lines: a server could send
// lines for ever, and lines without a colon would not even be kept.
constexpr std::size_t kMaxHeadBytes = 1024 * 1024;
constexpr const char* kHeadTooLong = "The response head is longer than 1048576 bytes";
constexpr const char* kLineTooLong = "Max line length exceeded.";
constexpr const char* kClosedGracefully = "Connection Closed Gracefully.";
constexpr std::int64_t kBlockSize = 32768;
// Smaller bodies are not worth a pipe's extra calls.
constexpr std::int64_t kPipeMinimum = 256 * 1024;
constexpr int kNoTimeLimit = -1;
constexpr int kErrorBodyWaitMs = 2000;
constexpr int kRedirectBodyWaitMs = 4000;

bool equalsIgnoringCase(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Leading zeros say nothing about a number's size, so they count towards no limit.
std::string_view withoutLeadingZeros(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? digits.substr(digits.size() - 1)
                                           : digits.substr(first);
}

// A decimal number, sign allowed; nullopt when it is none or too long for 64 bits.
std::optional<std::int64_t> parseContentLength(const std::string& text) {
    const std::string value = trimmed(text);
    const bool negative = !value.empty() && value[0] == '-';
    std::string_view digits(value);
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
        digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    digits = withoutLeadingZeros(digits);
    if (digits.size() > 18)
        return std::nullopt;
    std::int64_t number = 0;
    for (const char c : digits)
        number = number * 10 + (c - '0');
    return negative ? -number : number;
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

// A chunk size line: hexadecimal digits, then nothing but blanks or a ";" and an extension.
std::optional<std::int64_t> parseChunkSize(const std::string& line) {
    const std::string text = trimmed(line);
    std::size_t end = 0;
    while (end < text.size() && hexDigit(text[end]) >= 0)
        ++end;
    if (end == 0)
        return std::nullopt;
    const auto rest = text.find_first_not_of(" \t", end);
    if (rest != std::string::npos && text[rest] != ';')
        return std::nullopt;
    const std::string_view digits = withoutLeadingZeros(std::string_view(text).substr(0, end));
    if (digits.size() > 15)
        return std::nullopt;
    std::int64_t size = 0;
    for (const char c : digits)
        size = size * 16 + hexDigit(c);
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
    // What frames the body: chunked wins over a length, as a length beside it may be forged.
    bool chunked = false;
    std::int64_t bodyLength = -1; // -1: none, or not a number
    // The length as the progress handler sees it: 32 bits, -1 when it does not fit.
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
    void frame() {
        chunked = lowered(header("Transfer-Encoding")).find("chunked") != std::string::npos;
        const auto length = parseContentLength(header("Content-Length"));
        bodyLength = chunked || !length ? -1 : *length;
        contentLength = bodyLength >= INT32_MIN && bodyLength <= INT32_MAX
                            ? static_cast<std::int32_t>(bodyLength)
                            : -1;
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

    // The count is 32 bits for the handler; past 2 GiB it stays at its largest value.
    void report(std::int64_t count) {
        if (owner.OnWork)
            owner.OnWork(owner, TWorkMode::wmRead,
                         static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX)));
    }

    // A line without its end; nullopt when the server closes first. The bytes it took, line
    // end included, are added to counted when given.
    std::optional<std::string> readLine(int timeoutMs, std::size_t* counted = nullptr) {
        for (;;) {
            const char* data = connection->data();
            const std::size_t available = connection->available();
            if (const void* lf = std::memchr(data, '\n', available)) {
                const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
                std::string line(data, length);
                connection->consume(length + 1);
                if (counted != nullptr)
                    *counted += length + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.size() > kMaxLineLength)
                    throw HttpError(kLineTooLong);
                return line;
            }
            if (available > kMaxLineLength + 1)
                throw HttpError(kLineTooLong);
            if (!connection->fill(timeoutMs))
                return std::nullopt;
        }
    }

    Response readHead() {
        // Counted over every head of the response, the 100 Continue ones included.
        std::size_t headBytes = 0;
        auto headLine = [&] {
            auto line = readLine(kNoTimeLimit, &headBytes);
            if (headBytes > kMaxHeadBytes)
                throw HttpError(kHeadTooLong);
            return line;
        };
        for (;;) {
            Response response;
            auto status = headLine();
            if (!status)
                throw HttpError(kClosedGracefully);
            response.statusLine = *status;
            response.code = parseStatusCode(response.statusLine);
            for (;;) {
                auto line = headLine();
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
            response.frame();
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

    // Writes n buffered bytes in one go and reports them in steps of at most one block from
    // count on; returns the new count.
    std::int64_t take(Stream& s, std::int64_t n, std::int64_t count, bool reportIt) {
        s.write(connection->data(), static_cast<std::size_t>(n));
        connection->consume(static_cast<std::size_t>(n));
        const std::int64_t end = count + n;
        while (reportIt && count < end) {
            count = std::min(count + kBlockSize, end);
            report(count);
        }
        return end;
    }

    // For a large body into a file: the bytes go from the socket through a pipe into the
    // file without passing through our buffer; reports fall on the 32768-byte boundaries
    // crossed, and on the end when the body is whole. remaining < 0 reads until the close.
    // False when the connection cannot use a pipe: the rest is then read the buffered way.
    // On an orderly close, true with the bytes after the last boundary unreported.
    bool pipeBody(Stream& s, std::int64_t& remaining, std::int64_t& count, std::int64_t reported,
                  int timeoutMs) {
        if (!s.takesFromPipe() || (remaining >= 0 && remaining < kPipeMinimum))
            return false;
        while (remaining != 0) {
            const std::size_t most = remaining < 0 ? SIZE_MAX : static_cast<std::size_t>(remaining);
            const auto moved = connection->receiveIntoPipe(most, timeoutMs);
            if (!moved)
                return false;
            if (*moved == 0)
                return true;
            s.writeFromPipe(connection->pipeReadEnd(), *moved);
            count += static_cast<std::int64_t>(*moved);
            if (remaining > 0)
                remaining -= static_cast<std::int64_t>(*moved);
            while (count - reported >= kBlockSize || (remaining == 0 && reported < count)) {
                reported = std::min(reported + kBlockSize, count);
                report(reported);
            }
        }
        return true;
    }

    // Reads length bytes into s: first what is already buffered, then blocks of up to 32768,
    // each taken when whole (all the whole ones buffered in one write). A close before the
    // end is an error when cutIsError.
    void readKnown(Stream& s, std::int64_t length, int timeoutMs, bool cutIsError) {
        std::int64_t remaining = length;
        std::int64_t count = 0;
        auto buffered = [&] { return static_cast<std::int64_t>(connection->available()); };
        auto takeRest = [&] {
            if (const auto rest = std::min(remaining, buffered()); rest > 0)
                take(s, rest, count, false);
        };
        if (const auto now = std::min(remaining, buffered()); now > 0) {
            count = take(s, now, count, true);
            remaining -= now;
        }
        if (pipeBody(s, remaining, count, count, timeoutMs) && remaining > 0) {
            if (cutIsError)
                throw HttpError(kClosedGracefully);
            return;
        }
        while (remaining > 0) {
            const std::int64_t block = std::min(kBlockSize, remaining);
            while (buffered() < block) {
                if (!fillOrTakeRest(timeoutMs, takeRest)) {
                    if (cutIsError)
                        throw HttpError(kClosedGracefully);
                    return;
                }
            }
            std::int64_t n = std::min(remaining, buffered());
            if (n < remaining)
                n -= n % kBlockSize;
            count = take(s, n, count, true);
            remaining -= n;
        }
    }

    // Blocks of exactly 32768 bytes until the close; the piece left at the close is written
    // but not reported.
    void readUntilClose(Stream& s, int timeoutMs) {
        std::int64_t count = 0;
        auto takeRest = [&] {
            take(s, static_cast<std::int64_t>(connection->available()), count, false);
        };
        if (s.takesFromPipe()) {
            // What came with the head goes first, so that the pipe starts on an empty
            // buffer; a piece short of a block is written now and reported with the next.
            const auto n = static_cast<std::int64_t>(connection->available());
            count = take(s, n - n % kBlockSize, count, true);
            const std::int64_t reported = count;
            count = take(s, n % kBlockSize, count, false);
            std::int64_t unknown = -1;
            if (pipeBody(s, unknown, count, reported, timeoutMs))
                return;
        }
        for (;;) {
            while (static_cast<std::int64_t>(connection->available()) < kBlockSize) {
                if (!fillOrTakeRest(timeoutMs, takeRest))
                    return;
            }
            const auto n = static_cast<std::int64_t>(connection->available());
            count = take(s, n - n % kBlockSize, count, true);
        }
    }

    void readChunked(Stream& s, int timeoutMs, bool cutIsError) {
        auto cut = [&] {
            if (cutIsError)
                throw HttpError(kClosedGracefully);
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
            if (response.chunked) {
                readChunked(s, timeoutMs, cutIsError);
            } else if (response.bodyLength > 0) {
                // The file grows once, before the first byte.
                const std::int64_t end = s.position() + response.bodyLength;
                if (s.size() < end)
                    s.setSize(end);
                readKnown(s, response.bodyLength, timeoutMs, cutIsError);
            } else if (response.bodyLength < 0) {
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
        connection = Connection::open(url.host, url.port, &owner.WhileWaiting);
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
