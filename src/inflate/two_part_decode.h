#pragma once

#include "inflate/inflater.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvane::inflate {

// What the two-part searches of one extraction may spend, shared by its workers: each search
// at most kSearchSteps, and the searches whose result went unused kWastedSteps in all, after
// which no more are begun.
class TwoPartBudget {
public:
    // Searches on honest streams, found or not, take under a million steps (mostly decoding a
    // start's first blocks, or running out of symbols); a step takes 1 to 20 ns.
    static constexpr std::uint64_t kSearchSteps = 4 << 20;
    static constexpr std::uint64_t kWastedSteps = 8 * kSearchSteps;

    // The steps the next search may take; 0 when none is to be begun.
    std::uint64_t grant() const {
        const std::uint64_t wasted = m_wasted.load(std::memory_order_relaxed);
        return wasted >= kWastedSteps ? 0 : kSearchSteps;
    }
    void waste(std::uint64_t steps) { m_wasted.fetch_add(steps, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_wasted{0};
};

// The steps the two-part searches of this process spent, for tests and benchmarks to see.
std::uint64_t twoPartSearchSteps();

// Where one deflated entry is worth decoding in two parts at once.
struct TwoPartPlan {
    std::uint64_t dataAt = 0; // the entry's compressed data, as read() counts
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0; // as recorded
    std::uint32_t crc32 = 0;            // as recorded
    std::uint64_t fromByte = 0;         // where the second part's search starts, in the data
    int fd = -1;                        // the entry's file
    std::uint64_t searchSteps = 0;      // what the search may spend
};

// Reads exactly `length` bytes at `at`, false when it cannot; called on the second part's thread.
using ReadExactly = std::function<bool(std::uint64_t at, unsigned char* data, std::size_t length)>;

// The latter part of one large deflated entry, decoded on a thread of its own while the caller
// decodes the first part: a block start is searched for from plan.fromByte on, decoded with
// placeholders for the unknown bytes before it until those drop out of the window, then by
// ISA-L into a file without a name beside the entry's (a file of its own, so the two threads
// never wait on one file's lock). The caller stops at that block start and calls join(), which
// fills in the placeholders and copies the rest into place. Whatever fails, the caller decodes
// on alone and gets exactly the result it would have had without this. The search stops as soon
// as its result cannot be used, and what it spent in vain is charged to the budget.
class TwoPartDecode {
public:
    // aside: a file without a name beside the entry's, which this closes.
    TwoPartDecode(ReadExactly read, const TwoPartPlan& plan, Crc32Function crc32, int aside,
                  TwoPartBudget& budget);
    ~TwoPartDecode();
    TwoPartDecode(const TwoPartDecode&) = delete;
    TwoPartDecode& operator=(const TwoPartDecode&) = delete;

    // The bit, counted from the start of the data, at which the caller has to stop; none when
    // no block start was found. Waits for the search.
    std::optional<std::uint64_t> start();
    // The caller has written `written` bytes with checksum crcSoFar and stands at start().
    // Waits for the second part; on success the file holds the whole entry with the recorded
    // size and CRC-32, which it returns. Otherwise the file's bytes past `written` are left for
    // the caller to cut off.
    std::optional<std::uint32_t> join(std::uint64_t written, std::uint32_t crcSoFar);
    // Ends the second part's work, once it has stopped writing.
    void stop();

private:
    enum class Stage { Searching, Decoding, Done };
    void run();
    bool decodeTail(std::uint64_t resumeBit);
    void finish(bool succeeded);
    bool place(std::uint64_t written, std::uint32_t crcSoFar, std::uint32_t& crc);

    ReadExactly m_read;
    TwoPartPlan m_plan;
    Crc32Function m_crc32;
    TwoPartBudget& m_budget;
    std::uint64_t m_searchSteps = 0; // set by the search, read once it has stopped
    bool m_joined = false;
    std::vector<std::uint16_t> m_symbols; // from the block start to where ISA-L took over
    int m_aside;
    std::uint64_t m_tailSize = 0;
    std::uint32_t m_tailCrc = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Stage m_stage = Stage::Searching;
    std::optional<std::uint64_t> m_start;
    bool m_succeeded = false;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread; // last: it starts once the rest is ready
};

} // namespace korvane::inflate
