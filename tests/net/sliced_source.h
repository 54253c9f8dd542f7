#pragma once

#include "net/byte_source.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::test {

// A byte source over bytes in memory, handed out in the pieces given, as recv hands out
// whatever has arrived; after the last piece the peer closes. Bytes outside what look() shows
// are poisoned under AddressSanitizer, so a reader that strays past them is caught.
class SlicedSource final : public net::ByteSource {
public:
    // The pieces point into bytes the caller keeps.
    explicit SlicedSource(std::vector<std::string_view> pieces);
    ~SlicedSource() override;
    SlicedSource(const SlicedSource&) = delete;
    SlicedSource& operator=(const SlicedSource&) = delete;

    // After the last piece the source fails with HttpError(message), as on a reset or a
    // stalled peer, instead of closing in an orderly way.
    void failAtEnd(std::string message) { m_failure = std::move(message); }
    // Lets receiveIntoPipe move the pieces through a real pipe, as a socket does.
    void usePipe();

    bool fill(int timeoutMs) override;
    std::string_view look() const override;
    void consume(std::size_t count) override;
    std::optional<std::size_t> receiveIntoPipe(std::size_t max, int timeoutMs) override;
    int pipeReadEnd() const override { return m_pipe[0]; }

    // Whether every piece has been handed out (the peer has closed or failed).
    bool ended() const { return m_ended; }

private:
    std::string_view takeNext(std::size_t most);
    bool endHere();
    void poisonOutside() const;

    std::vector<std::string_view> m_pieces;
    std::size_t m_next = 0;   // the piece to hand out next
    std::size_t m_nextAt = 0; // how much of it is out already
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::string m_failure;
    bool m_ended = false;
    int m_pipe[2] = {-1, -1};
    std::size_t m_pipeCapacity = 0;
};

// bytes cut at points drawn from seed: single bytes, short runs and long stretches mixed.
std::vector<std::string_view> randomSlices(std::string_view bytes, unsigned seed);

} // namespace korvane::test
