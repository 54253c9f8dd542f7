#pragma once

#include "net/conditional.h"
#include "support/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvane::net {

enum class TWorkMode { wmRead, wmWrite };

// The HTTP/1.1 client: one GET of an "http://" address into a caller's stream, redirects,
// cookies kept in memory, one persistent connection.
class TIdHTTP {
public:
    using WorkHandler =
        std::function<void(TIdHTTP& sender, TWorkMode mode, std::int32_t workCount)>;

    TIdHTTP();
    ~TIdHTTP();
    TIdHTTP(const TIdHTTP&) = delete;
    TIdHTTP& operator=(const TIdHTTP&) = delete;

    // Writes the final response's body into target from its position on. Throws net::HttpError
    // for a failed retrieval and lets the target's FileError through.
    void Get(const std::string& address, Stream& target);
    // Get with the conditions' headers. A 304 writes nothing (NotModified). When ranged, the
    // target stands rangeFrom bytes into its file: a 206 for exactly those bytes on is
    // appended there (Continued), a 200 written from the file's start (Whole), and a 412, a
    // 416 or a 206 for other bytes writes nothing (RangeRefused). Other answers as Get.
    GetOutcome GetConditional(const std::string& address, Stream& target,
                              const RequestConditions& conditions);

    bool HandleRedirects = false;
    int RedirectMaximum = 15;
    WorkHandler OnWork;
    // Called on the calling thread about every 50 ms while a retrieval waits for the server,
    // for a front end that keeps a window alive meanwhile. What it throws ends the retrieval
    // as a failure does: the target keeps the body bytes written, and nothing beyond them.
    std::function<void()> WhileWaiting;
    // Called once the final response's head is in, before its body is written.
    std::function<void()> OnBodyStart;

    // "Content-Length" of the response whose body is being (or was last) read; -1 when none.
    std::int32_t responseContentLength() const;
    // A header of the last response read (the final one of a retrieval); "" when it has none.
    std::string responseHeader(const char* name) const;
    // The last response's body length as its framing gives it; -1 when not known.
    std::int64_t responseBodyLength() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace korvane::net
