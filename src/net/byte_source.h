#pragma once

#include "support/buffer_size.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane::net {

// What a connection's receive buffer holds at first. A body that fits in it is not worth a
// pipe's extra calls.
inline constexpr std::size_t kReceiveBufferSize = kBufferSize;

// A wait without a time limit.
inline constexpr int kNoTimeLimit = -1;

// Where a response is read from: received bytes wait in a buffer until they are consumed.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Receives more into the buffer. False when the peer has closed in an orderly way. A wait
    // over timeoutMs (negative: no limit) throws "Read Timeout"; other failures throw too.
    virtual bool fill(int timeoutMs) = 0;
    // The bytes received and not yet consumed.
    virtual std::string_view look() const = 0;
    virtual void consume(std::size_t count) = 0;

    // Moves up to max received bytes into the source's pipe without copying them, once the
    // buffer is empty; waits as fill does. 0 when the peer has closed in an orderly way;
    // nullopt when this source cannot use a pipe, before anything was moved.
    virtual std::optional<std::size_t> receiveIntoPipe(std::size_t max, int timeoutMs) = 0;
    virtual int pipeReadEnd() const = 0;
};

} // namespace korvane::net
