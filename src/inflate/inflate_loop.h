#pragma once

#include "inflate/inflater.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace korvane::inflate {

// Compressed input handed out in pieces, never past a limit the caller may move. next(data,
// length) brings the following piece and counts it off remaining.
template <typename NextPiece> class Pieces {
public:
    Pieces(NextPiece& next, std::uint64_t& remaining) : m_next(next), m_remaining(remaining) {}
    bool empty() const { return m_length == 0 && m_remaining == 0; }
    bool atLimit() const { return m_taken == m_limit; }
    std::uint64_t taken() const { return m_taken; }
    void limit(std::uint64_t bytes) { m_limit = bytes; }
    void unlimit() { m_limit = UINT64_MAX; }
    void next(const unsigned char*& data, std::size_t& length) {
        if (m_length == 0)
            m_next(m_data, m_length);
        length = static_cast<std::size_t>(std::min<std::uint64_t>(m_length, m_limit - m_taken));
        data = m_data;
        m_data += length;
        m_length -= length;
        m_taken += length;
    }

private:
    NextPiece& m_next;
    std::uint64_t& m_remaining;
    const unsigned char* m_data = nullptr;
    std::size_t m_length = 0;
    std::uint64_t m_taken = 0;
    std::uint64_t m_limit = UINT64_MAX;
};

enum class InflateResult {
    Ended,      // the stream's end, its output all handed out and finished
    AtLimit,    // stopped at the input's limit with all output handed out
    EndedEarly, // the input ran out before the stream's end
    Damaged,    // the bits are no deflate stream
};

// Inflates from pieces into an output: next() gives a buffer of `room` bytes, commit(length)
// takes what was decoded into it, finish() comes at the end. What the output and the pieces
// throw passes through.
template <typename P, typename Output>
InflateResult inflatePieces(Inflater& inflater, P& pieces, Output& output, std::size_t room) {
    bool outputFull = false;
    for (;;) {
        // With its input used up, inflate may still hold output that did not fit the last
        // time; only a call that could not fill the buffer shows the data ended.
        if (inflater.inputLeft() == 0 && !outputFull) {
            if (pieces.atLimit())
                return InflateResult::AtLimit;
            if (pieces.empty())
                return InflateResult::EndedEarly;
        }
        if (inflater.inputLeft() == 0 && !pieces.empty() && !pieces.atLimit()) {
            const unsigned char* data;
            std::size_t length;
            pieces.next(data, length);
            inflater.feed(data, length);
        }
        unsigned char* buffer = output.next();
        const InflateStep step = inflater.inflate(buffer, room);
        outputFull = step.written == room;
        output.commit(step.written);
        if (step.status == InflateStatus::End) {
            output.finish();
            return InflateResult::Ended;
        }
        if (step.status == InflateStatus::Damaged)
            return InflateResult::Damaged;
    }
}

} // namespace korvane::inflate
