#pragma once

#include "net/byte_source.h"
#include "support/stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::net {

// A head's fields in one piece of text, "name:value\n" after one another, so that each takes
// its own bytes and no more, however many and however short they are (a name holds no ":",
// a value no line feed). Iterated as (name, value) pairs in the order received.
class HeaderFields {
public:
    using Field = std::pair<std::string_view, std::string_view>;

    class Iterator {
    public:
        using value_type = Field;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const std::string* bytes, std::size_t at) : m_bytes(bytes), m_at(at) {}
        Field operator*() const;
        Iterator& operator++();
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }

    private:
        const std::string* m_bytes = nullptr;
        std::size_t m_at = 0;
    };

    void add(std::string_view name, std::string_view value);
    Iterator begin() const { return {&m_bytes, 0}; }
    Iterator end() const { return {&m_bytes, m_bytes.size()}; }

private:
    std::string m_bytes;
};

// A response head as read, with what frames its body.
struct Response {
    std::string statusLine;
    int code = -1; // the second blank-separated word as a number; -1 when it is none
    HeaderFields headers;
    bool headCut = false; // the server closed before the empty line ending the head
    // What frames the body: chunked wins over a length, as a length beside it may be forged.
    bool chunked = false;
    std::int64_t bodyLength = -1; // -1: none, or not a number
    // The length as the progress handler sees it: 32 bits, -1 when it does not fit.
    std::int32_t contentLength = -1;

    // The value of the first header of that name, in any case; "" when there is none.
    std::string header(const char* name) const;
    // Whether the server closes the connection after this response.
    bool asksToClose() const;
};

// Reads responses, one after another, from a byte source: heads, and bodies in their framing
// into a stream, reporting the body bytes consumed.
class ResponseReader {
public:
    // Gets the count of body bytes consumed since the read began; every chunk of a chunked
    // body is a read of its own.
    using Progress = std::function<void(std::int64_t count)>;

    ResponseReader(ByteSource& source, Progress progress);

    // The next head, interim ones (1xx but 101) passed over. Throws HttpError, "Connection
    // Closed Gracefully." when the source closes before a status line.
    Response readHead();
    // Reads the body response frames into s from its position on; s is cut back to the
    // position reached, also on a failure. timeoutMs limits each wait (negative: no limit).
    // A close before the end of a known length is an error when cutIsError.
    void readBody(Stream& s, const Response& response, int timeoutMs, bool cutIsError);

private:
    std::optional<std::string> readLine(int timeoutMs, std::size_t* counted = nullptr);
    template <typename TakeRest> bool fillOrTakeRest(int timeoutMs, TakeRest& takeRest);
    std::int64_t buffered() const;
    std::int64_t take(Stream& s, std::int64_t n, std::int64_t count, bool reportIt);
    bool pipeBody(Stream& s, std::int64_t& remaining, std::int64_t& count, std::int64_t reported,
                  int timeoutMs);
    void readKnown(Stream& s, std::int64_t length, int timeoutMs, bool cutIsError);
    void readUntilClose(Stream& s, int timeoutMs);
    void readChunked(Stream& s, int timeoutMs, bool cutIsError);
    void readFramed(Stream& s, const Response& response, int timeoutMs, bool cutIsError);

    ByteSource& m_source;
    Progress m_progress;
};

} // namespace korvane::net
