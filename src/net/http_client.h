#pragma once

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

    bool HandleRedirects = false;
    int RedirectMaximum = 15;
    WorkHandler OnWork;
    // Called on the calling thread about every 50 ms while a retrieval waits for the server,
    // for a front end that keeps a window alive meanwhile. What it throws ends the retrieval
    // as a failure does: the target keeps the body bytes written, and nothing beyond them.
    std::function<void()> WhileWaiting;

    // "Content-Length" of the response whose body is being (or was last) read; -1 when none.
    std::int32_t responseContentLength() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace korvane::net
