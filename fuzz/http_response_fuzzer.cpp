// The response reader fed from memory: the input is all a server sends on one kept
// connection, one response after another, handed over in random pieces as recv hands them.
// Each head is decided on as the client decides (a success into the target, redirect and
// error bodies into scratch, no body for a 204) and its cookies stored, until a response asks
// to close, a read fails or the bytes run out. No socket, so a run takes microseconds; the
// socket paths are http_client_fuzzer's.
#include "net/cookie_store.h"
#include "net/response_reader.h"
#include "net/text.h"
#include "sliced_source.h"
#include "support/control_byte.h"
#include "support/error.h"
#include "support/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using korvane::net::Response;

constexpr std::int64_t kBlockSize = 32768;
constexpr std::time_t kNow = 1700000000;
const std::string kReset = "Socket Error # 10054\r\nConnection reset by peer.";

// Counts what is written, reading every byte of it (so that a write from outside the
// source's bytes is caught) without keeping any. Taking from the pipe, it draws the reader
// onto the road a file target takes.
class CountingStream final : public korvane::Stream {
public:
    explicit CountingStream(bool takesFromPipe) : m_takesFromPipe(takesFromPipe) {}

    bool takesFromPipe() const override { return m_takesFromPipe; }
    std::int64_t position() const override { return m_position; }
    void seek(std::int64_t position) override { m_position = position; }
    std::int64_t size() const override { return m_size; }
    void setSize(std::int64_t size) override { m_size = size; }
    void write(const char* data, std::size_t length) override {
        if (m_position < 0 || m_position > m_size)
            std::abort(); // the reader wrote where it had not grown the target
        static char scratch[4096];
        for (std::size_t at = 0; at < length; at += sizeof scratch)
            std::memcpy(scratch, data + at, std::min(length - at, sizeof scratch));
        m_position += static_cast<std::int64_t>(length);
        m_size = std::max(m_size, m_position);
    }

private:
    bool m_takesFromPipe;
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
};

// Every report follows bytes already written into the body being read, at most one block on
// from the one before; a lower count starts a new chunk, itself at most one block.
class ReportCheck {
public:
    void begin(const korvane::Stream& body) {
        m_body = &body;
        m_previous = 0;
    }
    void end() { m_body = nullptr; }
    void operator()(std::int64_t count) {
        if (m_body == nullptr || count <= 0 || count > m_body->position())
            std::abort();
        if (count > m_previous ? count - m_previous > kBlockSize : count > kBlockSize)
            std::abort();
        m_previous = count;
    }

private:
    const korvane::Stream* m_body = nullptr;
    std::int64_t m_previous = 0;
};

// The store takes the first kStoredCookies values of an input, enough to pass its bound of
// 50 a domain (one domain here: an address host fits only itself); each one past them would
// only cost time.
constexpr int kStoredCookies = 64;

void storeCookies(korvane::net::CookieStore& cookies, int& stored, const Response& head) {
    using korvane::net::text::equalsIgnoringCase;
    for (const auto& [name, value] : head.headers) {
        if (stored < kStoredCookies &&
            (equalsIgnoringCase(name, "Set-Cookie") || equalsIgnoringCase(name, "Set-Cookie2"))) {
            cookies.store(std::string(value), "127.0.0.1", kNow);
            ++stored;
        }
    }
}

// Reads the body as the client would; false when the connection could not carry another.
bool readBodyAsTheClient(korvane::net::ResponseReader& reader, ReportCheck& check,
                         const Response& head, bool pipe, std::int64_t& written) {
    const int code = head.code;
    const bool redirect =
        !head.header("Location").empty() || (code >= 300 && code <= 399 && code != 304);
    const bool success = code >= 200 && code <= 299 && !redirect;
    if (success && code == 204)
        return !head.headCut;
    CountingStream body(success && pipe);
    check.begin(body);
    bool whole = true;
    try {
        reader.readBody(body, head, success ? -1 : 2000, success);
    } catch (const korvane::Error&) {
        whole = false;
    }
    check.end();
    if (body.size() != body.position())
        std::abort(); // the body is cut back to the bytes written, however the read ended
    if (!head.chunked && head.bodyLength >= 0 && body.size() > head.bodyLength)
        std::abort();
    written += body.size();
    return whole && !head.headCut;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The pieces, the end and the road follow from the length and the last byte, so that a
    // byte more or less changes them.
    const unsigned shape = static_cast<unsigned>(size) * 31 + (size > 0 ? data[size - 1] : 0);
    korvane::test::SlicedSource source(korvane::test::randomSlices(bytes, shape));
    if ((shape & 2) != 0)
        source.failAtEnd(kReset);
    const bool pipe = (size & 1) != 0;
    if (pipe)
        source.usePipe();

    ReportCheck check;
    korvane::net::ResponseReader reader(source, [&](std::int64_t count) { check(count); });
    korvane::net::CookieStore cookies;
    int stored = 0;
    std::int64_t written = 0;
    for (bool more = true; more;) {
        Response head;
        try {
            head = reader.readHead();
        } catch (const korvane::Error&) {
            break;
        }
        storeCookies(cookies, stored, head);
        more = readBodyAsTheClient(reader, check, head, pipe, written) && !head.asksToClose();
    }
    if (written > static_cast<std::int64_t>(size))
        std::abort();
    // Whatever the server sent, the cookies going back cannot end the "Cookie" line early.
    const std::string header = cookies.headerFor("127.0.0.1", "/dir/", kNow);
    if (std::any_of(header.begin(), header.end(),
                    [](unsigned char c) { return korvane::isControlByte(c) && c != '\t'; }))
        std::abort();
    return 0;
}
