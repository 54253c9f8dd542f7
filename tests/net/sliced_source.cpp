/*
 * Feeds bytes held in memory to a reader as if from a socket: fill appends one whole piece per
 * call, look shows what is buffered and not yet consumed, and consume moves its start on. The
 * buffer is sized once for all the pieces, so it never moves. Under AddressSanitizer, everything
 * outside [m_begin, m_end) is poisoned. receiveIntoPipe instead writes the next piece into a real
 * pipe, but only while nothing is buffered, so bytes keep their order. endHere makes the end look
 * like an orderly close, or throws the set failure once.
 */
#include "sliced_source.h"

#include "net/net_error.h"
#include "test_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

// mingw's GCC has no sanitizers.
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
// Without AddressSanitizer these do nothing; the casts only use the arguments.
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace korvane::test {

SlicedSource::SlicedSource(std::vector<std::string_view> pieces) : m_pieces(std::move(pieces)) {}

SlicedSource::~SlicedSource() {
    // Unpoisons the whole buffer before it is freed, so the allocator gets it back unmarked.
    ASAN_UNPOISON_MEMORY_REGION(m_buffer.get(), m_capacity);
    for (const int end : m_pipe)
        pipes::close(end);
}

void SlicedSource::usePipe() {
    // Opens the pipe only once. A failed open leaves both ends at -1, so receiveIntoPipe keeps
    // returning nullopt.
    if (m_pipe[0] < 0 && !pipes::open(m_pipe, m_pipeCapacity))
        m_pipe[0] = m_pipe[1] = -1;
}

// Up to most bytes of the next piece that has any; empty when none is left.
std::string_view SlicedSource::takeNext(std::size_t most) {
    // Empty pieces are skipped, so they never look like the end. Pieces {"ab", "", "c"} hand out
    // "ab" and then "c".
    while (m_next < m_pieces.size() && m_pieces[m_next].empty())
        ++m_next;
    if (m_next == m_pieces.size())
        return {};
    // substr clips at the piece's end. Once the piece is fully handed out, the next call starts on
    // the piece after it.
    const std::string_view piece = m_pieces[m_next].substr(m_nextAt, most);
    m_nextAt += piece.size();
    if (m_nextAt == m_pieces[m_next].size()) {
        ++m_next;
        m_nextAt = 0;
    }
    return piece;
}

// After the last piece: false for an orderly close; the failure, once, when one is set.
bool SlicedSource::endHere() {
    const bool first = !m_ended;
    m_ended = true;
    // The failure is thrown only on the first call. Later calls return false like an orderly
    // close.
    if (first && !m_failure.empty())
        throw net::HttpError(m_failure);
    return false;
}

// The timeout is ignored; every call appends exactly one piece, as one recv returns what has
// arrived.
bool SlicedSource::fill(int) {
    const std::string_view piece = takeNext(std::string_view::npos);
    if (piece.empty())
        return endHere();
    if (!m_buffer) {
        // Room for every byte once: nothing is ever moved, and nothing lies past the last.
        for (const auto& each : m_pieces)
            m_capacity += each.size();
        m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity);
    }
    ASAN_UNPOISON_MEMORY_REGION(m_buffer.get() + m_end, piece.size());
    std::memcpy(m_buffer.get() + m_end, piece.data(), piece.size());
    m_end += piece.size();
    poisonOutside();
    return true;
}

std::string_view SlicedSource::look() const {
    return {m_buffer.get() + m_begin, m_end - m_begin};
}

void SlicedSource::consume(std::size_t count) {
    // Aborts when asked to consume more than is buffered.
    if (count > m_end - m_begin)
        std::abort(); // consuming what never arrived
    m_begin += count;
    poisonOutside();
}

std::optional<std::size_t> SlicedSource::receiveIntoPipe(std::size_t max, int) {
    // Returns 0, as on a close, once the end has been reached or has thrown.
    if (m_ended)
        return 0;
    // nullopt while no pipe is open or bytes are still buffered: those must be consumed from
    // look() first, or they would be overtaken.
    if (m_pipe[0] < 0 || m_end > m_begin)
        return std::nullopt;
    // No more than the pipe holds, so writeAll fits the piece into the empty pipe. At the end
    // endHere's false becomes a count of 0.
    const std::string_view piece = takeNext(std::min(max, m_pipeCapacity));
    if (piece.empty())
        return endHere();
    if (!pipes::writeAll(m_pipe[1], piece.data(), piece.size()))
        std::abort(); // the pipe was left holding bytes from before
    return piece.size();
}

void SlicedSource::poisonOutside() const {
    // Marks both the consumed prefix and the unfilled tail, so a read outside look() is reported.
    ASAN_POISON_MEMORY_REGION(m_buffer.get(), m_begin);
    ASAN_POISON_MEMORY_REGION(m_buffer.get() + m_end, m_capacity - m_end);
}

std::vector<std::string_view> randomSlices(std::string_view bytes, unsigned seed) {
    static constexpr std::size_t kLongest[] = {1, 16, 1500, 70000};
    // seed + 1 keeps seed 0 apart from seed 1, since this engine treats a seed of 0 as 1.
    std::minstd_rand random(seed + 1);
    std::vector<std::string_view> pieces;
    while (!bytes.empty()) {
        // Each piece first draws a bound of 1, 16, 1500 or 70000. Its length is then 1 to that
        // bound, clipped to what is left, so no piece is empty and empty bytes give no pieces.
        const std::size_t longest = kLongest[random() % 4];
        const std::size_t length = std::min<std::size_t>(bytes.size(), 1 + random() % longest);
        pieces.push_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return pieces;
}

} // namespace korvane::test
