#pragma once

#include "inflate/bzip2_bits.h"
#include "inflate/bzip2_block.h"
#include "inflate/bzip2_decoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::inflate {

// The blocks of one bzip2 stream decoded ahead of the caller on helper threads, while cores
// are idle. Helpers take the places where the block magic stands, in order, and decode a
// block from each; a chance match inside a block's data decodes to nothing or to a block no
// one asks for. The caller asks for the block at the bit where the last one ended: it gets a
// helper's block from exactly there, waits for one that is under way (decoding another further
// on meanwhile), or decodes the block itself. So the blocks used, and every verdict, are those
// of a single pass.
class Bzip2Ahead {
public:
    // wasteAllowed: the unused work after which no more is begun; what went unused is added
    // to wasted at the end.
    Bzip2Ahead(const ReadAt& read, std::uint64_t size, std::uint32_t maxBlock,
               const IdleCores& idleCores, std::uint64_t wasteAllowed, std::uint64_t& wasted);
    ~Bzip2Ahead();
    Bzip2Ahead(const Bzip2Ahead&) = delete;
    Bzip2Ahead& operator=(const Bzip2Ahead&) = delete;

    // The block (or the stream's end) at startBit: a helper's, or decoded into own by the
    // caller's decoder. Valid until the next call.
    const Bzip2Block& take(std::uint64_t startBit, Bzip2BlockDecoder& decoder, Bzip2Bits& bits,
                           Bzip2Block& own);

private:
    enum class State { Running, Done, Claimed };
    struct Slot {
        State state = State::Running;
        std::unique_ptr<Bzip2Block> block;
    };

    void help();
    void decodeAhead(std::unique_lock<std::mutex>& lock, Bzip2BlockDecoder& decoder,
                     Bzip2Bits& bits, std::uint64_t start);
    bool nextCandidate(std::uint64_t& start);
    bool insideDecodedBlock(std::uint64_t bit) const;
    void scanPiece();
    void dropBefore(std::uint64_t bit);
    void adjustHelpers();
    std::unique_ptr<Bzip2Block> spareBlock();
    void recycle(std::unique_ptr<Bzip2Block> block, bool used);

    const ReadAt& m_read;
    const std::uint64_t m_size;
    const std::uint32_t m_maxBlock;
    const IdleCores& m_idleCores;
    const std::uint64_t m_wasteAllowed;
    const unsigned m_maxHelpers;
    std::uint64_t& m_wastedTotal;

    mutable std::mutex m_mutex;
    std::condition_variable m_helpersWake;
    std::condition_variable m_callerWake;
    std::atomic<std::uint64_t> m_wanted{0}; // blocks that start before it are of no use
    std::atomic<bool> m_stopping{false};
    std::map<std::uint64_t, Slot> m_slots; // by start bit
    std::deque<std::uint64_t> m_candidates;
    std::uint64_t m_scannedTo = 0; // bytes searched for the magic
    std::vector<unsigned char> m_scanBuffer;
    std::vector<std::unique_ptr<Bzip2Block>> m_spare;
    std::unique_ptr<Bzip2Block> m_taken; // what take() last handed out, when a helper's
    unsigned m_inFlight = 0;             // slots running or done
    unsigned m_running = 0;              // helper threads
    unsigned m_target = 0;
    std::uint64_t m_wasted = 0;
    std::vector<std::thread> m_threads;
};

} // namespace korvane::inflate
