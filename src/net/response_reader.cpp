#include "net/response_reader.h"

#include "net/net_error.h"
#include "net/text.h"
#include "support/error.h"
#include "support/hex_digit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

namespace korvane::net {

namespace {

using text::equalsIgnoringCase;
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
constexpr std::int64_t kPipeMinimum = kReceiveBufferSize;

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

void frame(Response& response) {
    response.chunked =
        lowered(response.header("Transfer-Encoding")).find("chunked") != std::string::npos;
    const auto length = parseContentLength(response.header("Content-Length"));
    response.bodyLength = response.chunked || !length ? -1 : *length;
    response.contentLength = response.bodyLength >= INT32_MIN && response.bodyLength <= INT32_MAX
                                 ? static_cast<std::int32_t>(response.bodyLength)
                                 : -1;
}

// An HTTP/1.0 server closes after its response unless it offered keep-alive; a request
// sent before its close arrives would fail (python3 -m http.server does this).
bool closesAsHttp10(const Response& response) {
    return lowered(response.statusLine.substr(0, 9)) == "http/1.0 " &&
           lowered(response.header("Connection")).find("keep-alive") == std::string::npos;
}

} // namespace

HeaderFields::Field HeaderFields::Iterator::operator*() const {
    const std::string_view rest = std::string_view(*m_bytes).substr(m_at);
    const auto colon = rest.find(':');
    return {rest.substr(0, colon), rest.substr(colon + 1, rest.find('\n') - colon - 1)};
}

HeaderFields::Iterator& HeaderFields::Iterator::operator++() {
    m_at = m_bytes->find('\n', m_at) + 1;
    return *this;
}

void HeaderFields::add(std::string_view name, std::string_view value) {
    m_bytes.append(name);
    m_bytes += ':';
    m_bytes.append(value);
    m_bytes += '\n';
}

std::string Response::header(const char* name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return std::string(value);
    }
    return {};
}

bool Response::asksToClose() const {
    return equalsIgnoringCase(trimmed(header("Connection")), "close") ||
           equalsIgnoringCase(trimmed(header("Proxy-Connection")), "close") ||
           closesAsHttp10(*this);
}

ResponseReader::ResponseReader(ByteSource& source, Progress progress)
    : m_source(source), m_progress(std::move(progress)) {}

// A line without its end; nullopt when the server closes first. The bytes it took, line end
// included, are added to counted when given.
std::optional<std::string> ResponseReader::readLine(int timeoutMs, std::size_t* counted) {
    // The bytes looked through already hold no line end; only what a fill adds is searched.
    std::size_t searched = 0;
    for (;;) {
        const std::string_view bytes = m_source.look();
        if (const auto length = bytes.find('\n', searched); length != std::string_view::npos) {
            std::string line(bytes.substr(0, length));
            m_source.consume(length + 1);
            if (counted != nullptr)
                *counted += length + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() > kMaxLineLength)
                throw HttpError(kLineTooLong);
            return line;
        }
        if (bytes.size() > kMaxLineLength + 1)
            throw HttpError(kLineTooLong);
        searched = bytes.size();
        if (!m_source.fill(timeoutMs))
            return std::nullopt;
    }
}

Response ResponseReader::readHead() {
    // Counted over every head of the response, the interim ones included.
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
        response.statusLine = std::move(*status);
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
                response.headers.add(trimmed(std::string_view(*line).substr(0, colon)),
                                     trimmed(std::string_view(*line).substr(colon + 1)));
        }
        frame(response);
        // An interim answer (102 Processing, 103 Early Hints) is not the answer. 101 is: the
        // server would go on in another protocol.
        const bool interim = response.code >= 100 && response.code <= 199 && response.code != 101;
        if (!interim)
            return response;
    }
}

// Waits for more bytes. When the server closes or the read fails, the bytes that did arrive
// are still written (takeRest) before the close is answered or the error leaves.
template <typename TakeRest>
bool ResponseReader::fillOrTakeRest(int timeoutMs, TakeRest& takeRest) {
    try {
        if (m_source.fill(timeoutMs))
            return true;
    } catch (const HttpError&) {
        takeRest();
        throw;
    }
    takeRest();
    return false;
}

std::int64_t ResponseReader::buffered() const {
    return static_cast<std::int64_t>(m_source.look().size());
}

// Writes n buffered bytes in one go and reports them in steps of at most one block from count
// on; returns the new count.
std::int64_t ResponseReader::take(Stream& s, std::int64_t n, std::int64_t count, bool reportIt) {
    s.write(m_source.look().data(), static_cast<std::size_t>(n));
    m_source.consume(static_cast<std::size_t>(n));
    const std::int64_t end = count + n;
    while (reportIt && count < end) {
        count = std::min(count + kBlockSize, end);
        m_progress(count);
    }
    return end;
}

// For a large body into a file: the bytes go from the source through a pipe into the file
// without passing through the buffer; reports fall on the 32768-byte boundaries crossed, and
// on the end when the body is whole. remaining < 0 reads until the close. False when the
// source cannot use a pipe: the rest is then read the buffered way. On an orderly close, true
// with the bytes after the last boundary unreported.
bool ResponseReader::pipeBody(Stream& s, std::int64_t& remaining, std::int64_t& count,
                              std::int64_t reported, int timeoutMs) {
    if (!s.takesFromPipe() || (remaining >= 0 && remaining < kPipeMinimum))
        return false;
    while (remaining != 0) {
        const std::size_t most = remaining < 0 ? SIZE_MAX : static_cast<std::size_t>(remaining);
        const auto moved = m_source.receiveIntoPipe(most, timeoutMs);
        if (!moved)
            return false;
        if (*moved == 0)
            return true;
        s.writeFromPipe(m_source.pipeReadEnd(), *moved);
        count += static_cast<std::int64_t>(*moved);
        if (remaining > 0)
            remaining -= static_cast<std::int64_t>(*moved);
        while (count - reported >= kBlockSize || (remaining == 0 && reported < count)) {
            reported = std::min(reported + kBlockSize, count);
            m_progress(reported);
        }
    }
    return true;
}

// Reads length bytes into s: first what is already buffered, then blocks of up to 32768, each
// taken when whole (all the whole ones buffered in one write). A close before the end is an
// error when cutIsError.
void ResponseReader::readKnown(Stream& s, std::int64_t length, int timeoutMs, bool cutIsError) {
    std::int64_t remaining = length;
    std::int64_t count = 0;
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

// Blocks of exactly 32768 bytes until the close; the piece left at the close is written but
// not reported.
void ResponseReader::readUntilClose(Stream& s, int timeoutMs) {
    std::int64_t count = 0;
    auto takeRest = [&] { take(s, buffered(), count, false); };
    if (s.takesFromPipe()) {
        // What came with the head goes first, so that the pipe starts on an empty buffer; a
        // piece short of a block is written now and reported with the next.
        const std::int64_t n = buffered();
        count = take(s, n - n % kBlockSize, count, true);
        const std::int64_t reported = count;
        count = take(s, n % kBlockSize, count, false);
        std::int64_t unknown = -1;
        if (pipeBody(s, unknown, count, reported, timeoutMs))
            return;
    }
    for (;;) {
        while (buffered() < kBlockSize) {
            if (!fillOrTakeRest(timeoutMs, takeRest))
                return;
        }
        const std::int64_t n = buffered();
        count = take(s, n - n % kBlockSize, count, true);
    }
}

void ResponseReader::readChunked(Stream& s, int timeoutMs, bool cutIsError) {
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
            throw HttpError("Invalid chunk size in the response: \"" + line->substr(0, 64) + "\"");
        if (*size == 0) {
            readLine(timeoutMs); // the line after the last chunk
            return;
        }
        readKnown(s, *size, timeoutMs, cutIsError);
        if (!readLine(timeoutMs))
            return cut();
    }
}

void ResponseReader::readFramed(Stream& s, const Response& response, int timeoutMs,
                                bool cutIsError) {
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
}

void ResponseReader::readBody(Stream& s, const Response& response, int timeoutMs, bool cutIsError) {
    try {
        readFramed(s, response, timeoutMs, cutIsError);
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

} // namespace korvane::net
