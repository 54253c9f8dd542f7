/*
 * Decodes the latter part of one deflated entry on a worker thread. run() reads up to kScanBytes
 * from plan.fromByte, lets scanForBlocks find a block start and decode past it into 16-bit
 * symbols, and publishes the start bit under m_mutex. decodeTail() then resumes ISA-L at the
 * scan's resume bit, with a window built from the last symbols, and writes the rest into the aside
 * file through AsideOutput. The caller waits in start(), decodes up to that bit, and calls join();
 * join() waits for Done, and place() then resolves placeholders from the 32 KiB the caller wrote,
 * checks the CRC-32 and copies the tail in. Any failure only makes join() answer nullopt.
 */
#include "inflate/two_part_decode.h"

#include "inflate/block_scan.h"
#include "inflate/inflate_loop.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <zlib.h>

namespace korvane::inflate {

namespace {

// How far past fromByte a block start is looked for, and how many symbols may pass before the
// window is known. Text whose phrases repeat all through keeps its placeholders for megabytes;
// such an entry is left to one core rather than held in memory.
constexpr std::size_t kSearchBytes = 256 * 1024;
// How much compressed data is read for the scan; only the first kSearchBytes of it may hold the
// start.
constexpr std::size_t kScanBytes = 768 * 1024;
constexpr std::size_t kMaxSymbols = 512 * 1024;

// The tail's decode given up: the input unreadable, the file set aside full or refusing, or
// the work cancelled. The caller's own pass gives the verdict.
struct Abandoned {};

// pwrite at an explicit offset, retried on EINTR and resumed after short writes; a zero or failing
// write gives false.
bool writeFully(int fd, const unsigned char* data, std::size_t length, std::uint64_t at) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        at += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// On one file system the kernel copies without a pass through user space.
bool copyInto(int from, int fd, std::uint64_t to, std::uint64_t length) {
    // The aside file is always read from its start; copy_file_range advances both offsets itself.
    loff_t in = 0;
    auto out = static_cast<loff_t>(to);
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from, &in, fd, &out, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // On failure or no progress the buffered copy below carries on from the offsets reached so
        // far.
        if (n <= 0)
            break;
        length -= static_cast<std::uint64_t>(n);
    }
    // A file system that cannot: through a buffer.
    std::vector<unsigned char> buffer(length > 0 ? kBufferSize : 0);
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kBufferSize));
        const ssize_t n = ::pread(from, buffer.data(), want, in);
        if (n < 0 && errno == EINTR)
            continue;
        // A short source or a failed write gives up the whole copy.
        if (n <= 0 || !writeFully(fd, buffer.data(), static_cast<std::size_t>(n),
                                  static_cast<std::uint64_t>(out)))
            return false;
        in += n;
        out += n;
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Process-wide total of the search steps, read by twoPartSearchSteps().
std::atomic<std::uint64_t> stepsSearched{0};

// The CRC-32 of first's bytes followed by second's, knowing only second's length.
std::uint32_t combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    return static_cast<std::uint32_t>(
        ::crc32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

// Into the file set aside, never past the room the recorded size leaves.
class AsideOutput {
public:
    // The output given to inflatePieces in decodeTail. It writes each committed buffer at offset
    // m_size in the aside file, so the tail starts at offset 0, and keeps the tail's own CRC,
    // starting from 0.
    AsideOutput(int fd, std::uint64_t room, Crc32Function crc32, const std::atomic<bool>& cancelled)
        : m_fd(fd), m_room(room), m_crc32(crc32), m_cancelled(cancelled), m_buffer(kBufferSize) {}
    unsigned char* next() {
        // Cancellation is checked each time a buffer is asked for, and unwinds the decode through
        // Abandoned.
        if (m_cancelled)
            throw Abandoned{};
        return m_buffer.data();
    }
    void commit(std::size_t length) {
        // m_size never passes m_room, so the subtraction cannot wrap; output beyond the recorded
        // size abandons the tail.
        if (length > m_room - m_size || !writeFully(m_fd, m_buffer.data(), length, m_size))
            throw Abandoned{};
        m_crc = m_crc32(m_crc, m_buffer.data(), length);
        m_size += length;
    }
    void finish() {}
    std::uint64_t size() const { return m_size; }
    std::uint32_t crc() const { return m_crc; }

private:
    int m_fd;
    std::uint64_t m_room;
    Crc32Function m_crc32;
    const std::atomic<bool>& m_cancelled;
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_size = 0;
    std::uint32_t m_crc = 0;
};

} // namespace

std::uint64_t twoPartSearchSteps() {
    return stepsSearched;
}

// m_thread is declared last, so run() starts only after every other member is built.
TwoPartDecode::TwoPartDecode(ReadExactly read, const TwoPartPlan& plan, Crc32Function crc32,
                             int aside, TwoPartBudget& budget)
    : m_read(std::move(read)), m_plan(plan), m_crc32(crc32), m_budget(budget), m_aside(aside),
      m_thread([this] { run(); }) {}

// The thread is joined before the aside file is closed; steps of a search whose result never
// joined are charged to the budget.
TwoPartDecode::~TwoPartDecode() {
    stop();
    if (!m_joined)
        m_budget.waste(m_searchSteps);
    ::close(m_aside);
}

void TwoPartDecode::stop() {
    m_cancelled = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<std::uint64_t> TwoPartDecode::start() {
    std::unique_lock lock(m_mutex);
    // Woken once the search is over, found or not.
    m_changed.wait(lock, [&] { return m_stage != Stage::Searching; });
    return m_start;
}

void TwoPartDecode::finish(bool succeeded) {
    {
        std::lock_guard lock(m_mutex);
        m_stage = Stage::Done;
        m_succeeded = succeeded;
    }
    m_changed.notify_all();
}

void TwoPartDecode::run() {
    bool succeeded = false;
    try {
        BlockScan scan;
        {
            std::vector<unsigned char> data(static_cast<std::size_t>(
                std::min<std::uint64_t>(kScanBytes, m_plan.compressedSize - m_plan.fromByte)));
            const ScanLimits limits{.maxSymbols = kMaxSymbols,
                                    .maxSteps = m_plan.searchSteps,
                                    .cancelled = &m_cancelled};
            // A failed read or a scan that finds nothing leaves m_start empty, and start() then
            // reports none.
            const bool found = m_read(m_plan.dataAt + m_plan.fromByte, data.data(), data.size()) &&
                               scanForBlocks(data.data(), data.size(), 0,
                                             8 * std::min(kSearchBytes, data.size()), limits, scan);
            m_searchSteps = scan.steps;
            stepsSearched += scan.steps;
            if (found) {
                std::lock_guard lock(m_mutex);
                // Counted from the start of the data: fromByte 1000 and startBit 3 give bit 8003.
                m_start = 8 * m_plan.fromByte + scan.startBit;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            // Decoding is set whether or not a start was found, so start() always wakes.
            m_stage = Stage::Decoding;
        }
        m_changed.notify_all();
        if (m_start) {
            m_symbols = std::move(scan.symbols);
            // If the scan reached the stream's end, there is no tail to decode.
            succeeded = scan.streamEnded || decodeTail(8 * m_plan.fromByte + scan.resumeBit);
        }
    } catch (...) {
        // Out of memory or a read failing: the caller goes on alone.
    }
    // Cancellation turns any result into failure.
    finish(succeeded && !m_cancelled);
}

// True, with the tail's size and checksum, when the stream ends well.
bool TwoPartDecode::decodeTail(std::uint64_t resumeBit) {
    const std::uint64_t byteAt = resumeBit / 8;
    unsigned char first = 0;
    if (!m_read(m_plan.dataAt + byteAt, &first, 1))
        return false;
    // The window is the last kDeflateWindow symbols cut to bytes; this needs at least that many
    // symbols, none of them a placeholder.
    std::vector<unsigned char> window(kDeflateWindow);
    std::transform(m_symbols.end() - kDeflateWindow, m_symbols.end(), window.begin(),
                   [](std::uint16_t s) { return static_cast<unsigned char>(s); });
    // Always ISA-L: zlib's resumeAt answers false.
    Inflater inflater(InflateBackend::Isal);
    if (!inflater.resumeAt(window.data(), window.size(), first,
                           static_cast<unsigned>(resumeBit % 8)))
        return false;
    std::vector<unsigned char> in(kBufferSize);
    // Input goes on from the byte after the one holding the resume bit.
    std::uint64_t position = m_plan.dataAt + byteAt + 1;
    std::uint64_t left = m_plan.compressedSize - byteAt - 1;
    auto nextPiece = [&](const unsigned char*& data, std::size_t& length) {
        length = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, left));
        if (!m_read(position, in.data(), length))
            throw Abandoned{};
        data = in.data();
        position += length;
        left -= length;
    };
    Pieces pieces(nextPiece, left);
    // Room left for the tail: the recorded size less the symbols already decoded, and never below
    // zero.
    AsideOutput aside(m_aside,
                      m_plan.uncompressedSize -
                          std::min<std::uint64_t>(m_symbols.size(), m_plan.uncompressedSize),
                      m_crc32, m_cancelled);
    try {
        // Any end other than a proper stream end fails the tail.
        if (inflatePieces(inflater, pieces, aside, kBufferSize) != InflateResult::Ended)
            return false;
    } catch (const Abandoned&) {
        return false;
    }
    m_tailSize = aside.size();
    m_tailCrc = aside.crc();
    return true;
}

std::optional<std::uint32_t> TwoPartDecode::join(std::uint64_t written, std::uint32_t crcSoFar) {
    {
        std::unique_lock lock(m_mutex);
        // Waits until run() has finished, whatever its result.
        m_changed.wait(lock, [&] { return m_stage == Stage::Done; });
        if (!m_succeeded)
            return std::nullopt;
    }
    std::uint32_t crc = 0;
    if (!place(written, crcSoFar, crc))
        return std::nullopt;
    // A joined search is not charged to the budget as waste.
    m_joined = true;
    return crc;
}

bool TwoPartDecode::place(std::uint64_t written, std::uint32_t crcSoFar, std::uint32_t& crc) {
    const std::uint64_t tailSize = m_tailSize;
    const std::uint64_t total = written + m_symbols.size() + tailSize;
    // A placeholder reaches 32 KiB back; a first part shorter than that is no stream.
    if (written < kDeflateWindow || total != m_plan.uncompressedSize)
        return false;
    const int fd = m_plan.fd;
    std::vector<unsigned char> buffer(kBufferSize);
    std::vector<unsigned char> window(kDeflateWindow);
    // The caller's last 32 KiB of output, read back from the entry's file, fill in the
    // placeholders.
    if (::pread(fd, window.data(), window.size(), static_cast<off_t>(written - kDeflateWindow)) !=
        static_cast<ssize_t>(window.size()))
        return false;
    crc = crcSoFar;
    for (std::size_t i = 0; i < m_symbols.size(); i += kBufferSize) {
        const std::size_t n = std::min(kBufferSize, m_symbols.size() - i);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint16_t s = m_symbols[i + k];
            // Symbols below kPlaceholder are bytes; the others index the window, so kPlaceholder +
            // 5 becomes the window's sixth byte.
            buffer[k] = s < kPlaceholder ? static_cast<unsigned char>(s) : window[s - kPlaceholder];
        }
        // Continues the caller's CRC over the resolved symbols before the tail is folded in.
        crc = m_crc32(crc, buffer.data(), n);
        if (!writeFully(fd, buffer.data(), n, written + i))
            return false;
    }
    if (tailSize > 0)
        crc = combine(crc, m_tailCrc, tailSize);
    // On a mismatch nothing of the tail is copied, and the bytes past written are left for the
    // caller to cut off.
    if (crc != m_plan.crc32)
        return false;
    const std::uint64_t tailAt = written + m_symbols.size();
    return tailSize == 0 || copyInto(m_aside, fd, tailAt, tailSize);
}

} // namespace korvane::inflate
