#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::net {

// What a conditional or ranged retrieval asks of the server; left empty, nothing more.
struct RequestConditions {
    std::string ifNoneMatch;     // an ETag from an earlier answer
    std::string ifModifiedSince; // a Last-Modified date from an earlier answer
    std::int64_t rangeFrom = -1; // the bytes from here to the end
    std::string ifRange;         // the validator the bytes held so far came with
    // The head is all that is wanted: a body is left unread and its connection dropped.
    bool headOnly = false;

    bool ranged() const { return rangeFrom > 0; }
};

// How a retrieval with conditions ended.
enum class GetOutcome {
    Whole,        // the whole body, from the file's start
    NotModified,  // 304: nothing written
    Continued,    // 206 for the bytes asked: appended
    RangeRefused, // 412, 416 or a 206 for other bytes: nothing written
    HeadOnly,     // a success whose body was not asked for
};

// The header lines the conditions add to a request head, each ending in CRLF. A value holding
// a control byte is left out, so bytes from a server never split the head.
std::string conditionLines(const RequestConditions& conditions);

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", then -1).
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = -1;
};
std::optional<ContentRange> parseContentRange(const std::string& value);

} // namespace korvane::net
