#include "inflate/bzip2_ahead.h"

#include "inflate/usable_cores.h"

#include <algorithm>
#include <array>

namespace korvane::inflate {

namespace {

constexpr std::size_t kScanPiece = 64 * 1024;
constexpr unsigned kMaxThreads = 16;
// Blocks each helper may have under way or waiting for the caller: memory stays at a few
// blocks per thread however far ahead the helpers could go.
constexpr unsigned kInFlightPerHelper = 2;
// Helper threads started over one stream, so that cores coming and going cannot pile them up.
constexpr unsigned kMaxStarts = 4 * kMaxThreads;
// Blocks kept for reuse rather than freed.
constexpr std::size_t kSpareBlocks = 8;
constexpr std::uint64_t kMagicMask = (std::uint64_t{1} << 48) - 1;

std::atomic<unsigned> helpersRunning{0}; // of every stream of the process
std::atomic<std::uint64_t> blocksAhead{0};

// For each value of the byte after the one a block magic starts in, the bit offsets (in that
// byte) at which the magic could start: a cheap first test before the whole 48 bits.
constexpr std::array<std::uint8_t, 256> magicShifts() {
    std::array<std::uint8_t, 256> shifts{};
    for (unsigned s = 0; s < 8; ++s)
        shifts[(kBzip2BlockMagic >> (32 + s)) & 0xff] |= static_cast<std::uint8_t>(1u << s);
    return shifts;
}
constexpr auto kMagicShifts = magicShifts();

std::uint64_t load64(const unsigned char* p) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word = (word << 8) | p[i];
    return word;
}

} // namespace

std::uint64_t bzip2BlocksDecodedAhead() {
    return blocksAhead;
}

Bzip2Ahead::Bzip2Ahead(const ReadAt& read, std::uint64_t size, std::uint32_t maxBlock,
                       const IdleCores& idleCores, std::uint64_t wasteAllowed,
                       std::uint64_t& wasted)
    : m_read(read), m_size(size), m_maxBlock(maxBlock), m_idleCores(idleCores),
      m_wasteAllowed(wasteAllowed), m_maxHelpers(std::clamp(usableCores(), 1u, kMaxThreads) - 1),
      m_wastedTotal(wasted), m_scanBuffer(kScanPiece + 8) {}

Bzip2Ahead::~Bzip2Ahead() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_target = 0;
    }
    m_helpersWake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
    for (auto& [start, slot] : m_slots) {
        if (slot.block)
            m_wasted += slot.block->work;
    }
    m_wastedTotal += m_wasted;
}

const Bzip2Block& Bzip2Ahead::take(std::uint64_t startBit, Bzip2BlockDecoder& decoder,
                                   Bzip2Bits& bits, Bzip2Block& own) {
    std::unique_lock lock(m_mutex);
    if (m_taken)
        recycle(std::move(m_taken), true);
    dropBefore(startBit);
    adjustHelpers();
    // While a helper decodes this block, the caller decodes one further on, as a helper does.
    for (;;) {
        const auto it = m_slots.find(startBit);
        if (it == m_slots.end() || it->second.state != State::Running)
            break;
        std::uint64_t further = 0;
        if (m_inFlight < kInFlightPerHelper * (m_running + 1) && nextCandidate(further))
            decodeAhead(lock, decoder, bits, further);
        else
            m_callerWake.wait(lock);
    }
    const auto it = m_slots.find(startBit);
    if (it != m_slots.end() && it->second.state == State::Done) {
        m_taken = std::move(it->second.block);
        m_slots.erase(it);
        --m_inFlight;
        ++blocksAhead;
        if (m_taken->status == BlockStatus::Good)
            m_wanted = m_taken->endBit;
        m_helpersWake.notify_all();
        return *m_taken;
    }
    // No helper has it: decoded here, as a single pass would, and passed over by the helpers.
    m_slots[startBit].state = State::Claimed;
    lock.unlock();
    decoder.decode(bits, startBit, m_maxBlock, own);
    lock.lock();
    m_slots.erase(startBit);
    if (own.status == BlockStatus::Good)
        m_wanted = own.endBit;
    m_helpersWake.notify_all();
    return own;
}

// Blocks that start before the one asked for can no longer be used.
void Bzip2Ahead::dropBefore(std::uint64_t bit) {
    m_wanted = std::max(m_wanted.load(), bit);
    for (auto it = m_slots.begin(); it != m_slots.end() && it->first < bit;) {
        if (it->second.state != State::Done) {
            ++it; // a helper's under way notices, and drops it itself
            continue;
        }
        recycle(std::move(it->second.block), false);
        it = m_slots.erase(it);
        --m_inFlight;
    }
}

// As many helpers as cores are idle, less those that other streams' helpers took, and no
// more than there are blocks ahead to decode.
void Bzip2Ahead::adjustHelpers() {
    while (!m_candidates.empty() && m_candidates.front() < m_wanted)
        m_candidates.pop_front();
    const unsigned idle = m_idleCores();
    const unsigned elsewhere = helpersRunning.load() - std::min(helpersRunning.load(), m_running);
    m_target = m_wasted >= m_wasteAllowed
                   ? 0
                   : std::min(m_maxHelpers, idle > elsewhere ? idle - elsewhere : 0);
    for (int i = 0; i < 16 && m_candidates.size() < m_target && m_scannedTo < m_size; ++i)
        scanPiece();
    if (m_scannedTo >= m_size && m_candidates.empty())
        m_target = 0;
    const auto waiting = static_cast<unsigned>(std::min<std::size_t>(m_candidates.size(), 64));
    const unsigned wanted = std::min(m_target, m_running + waiting);
    while (m_running < wanted && m_threads.size() < kMaxStarts) {
        ++m_running;
        ++helpersRunning;
        m_threads.emplace_back([this] { help(); });
    }
    if (m_running > m_target)
        m_helpersWake.notify_all();
}

void Bzip2Ahead::help() {
    std::unique_lock lock(m_mutex, std::defer_lock);
    try {
        Bzip2BlockDecoder decoder;
        decoder.reserve(m_maxBlock);
        Bzip2Bits bits(m_read, m_size);
        lock.lock();
        for (;;) {
            m_helpersWake.wait(lock, [&] {
                return m_stopping || m_running > m_target ||
                       m_inFlight < kInFlightPerHelper * m_running;
            });
            std::uint64_t start = 0;
            if (m_stopping || m_running > m_target || !nextCandidate(start))
                break;
            decodeAhead(lock, decoder, bits, start);
        }
    } catch (...) {
        // The data could not be read, or memory ran out: the caller goes on alone.
        if (!lock.owns_lock())
            lock.lock();
        m_target = 0;
    }
    --m_running;
    --helpersRunning;
    m_callerWake.notify_all();
}

// One block from start, under way in its slot while the lock is released.
void Bzip2Ahead::decodeAhead(std::unique_lock<std::mutex>& lock, Bzip2BlockDecoder& decoder,
                             Bzip2Bits& bits, std::uint64_t start) {
    std::unique_ptr<Bzip2Block> block = spareBlock();
    m_slots[start].state = State::Running;
    ++m_inFlight;
    lock.unlock();
    const Bzip2BlockDecoder::Cancelled cancelled = [&] {
        return m_stopping.load(std::memory_order_relaxed) ||
               m_wanted.load(std::memory_order_relaxed) > start;
    };
    bool failed = false;
    try {
        decoder.decode(bits, start, m_maxBlock, *block, &cancelled);
    } catch (...) {
        failed = true;
    }
    lock.lock();
    const auto it = m_slots.find(start);
    if (failed || block->status == BlockStatus::Cancelled || start < m_wanted) {
        m_slots.erase(it);
        --m_inFlight;
        recycle(std::move(block), false);
        if (failed)
            m_target = 0;
    } else {
        it->second.state = State::Done;
        it->second.block = std::move(block);
    }
    m_callerWake.notify_all();
}

// The next place to decode a block from: the magic's next match that no one has, that lies
// past what the caller wants and inside no block already decoded.
bool Bzip2Ahead::nextCandidate(std::uint64_t& start) {
    for (;;) {
        while (!m_candidates.empty()) {
            const std::uint64_t bit = m_candidates.front();
            m_candidates.pop_front();
            if (bit >= m_wanted && !m_slots.count(bit) && !insideDecodedBlock(bit)) {
                start = bit;
                return true;
            }
        }
        if (m_scannedTo >= m_size)
            return false;
        scanPiece();
    }
}

bool Bzip2Ahead::insideDecodedBlock(std::uint64_t bit) const {
    auto it = m_slots.lower_bound(bit);
    if (it == m_slots.begin())
        return false;
    --it;
    const Slot& slot = it->second;
    return slot.state == State::Done && slot.block->status == BlockStatus::Good &&
           slot.block->endBit > bit;
}

// The next piece of the data searched for the block magic at every bit.
void Bzip2Ahead::scanPiece() {
    const std::uint64_t from = m_scannedTo;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_scanBuffer.size() - 1, m_size - from));
    std::fill(m_scanBuffer.begin(), m_scanBuffer.end(), 0);
    const std::size_t got = std::min(m_read(from, m_scanBuffer.data(), want), want);
    const std::size_t positions = std::min(m_scanBuffer.size() - 8, got);
    m_scannedTo = positions == 0 ? m_size : from + positions;
    const unsigned char* data = m_scanBuffer.data();
    for (std::size_t i = 0; i < positions; ++i) {
        const unsigned shifts = kMagicShifts[data[i + 1]];
        if (shifts == 0)
            continue;
        const std::uint64_t word = load64(data + i);
        for (unsigned s = 0; s < 8; ++s) {
            if ((shifts >> s & 1) && (word >> (16 - s) & kMagicMask) == kBzip2BlockMagic) {
                const std::uint64_t bit = 8 * (from + i) + s;
                if (bit >= 32 && bit + 48 <= 8 * m_size)
                    m_candidates.push_back(bit);
            }
        }
    }
}

std::unique_ptr<Bzip2Block> Bzip2Ahead::spareBlock() {
    if (m_spare.empty())
        return std::make_unique<Bzip2Block>();
    auto block = std::move(m_spare.back());
    m_spare.pop_back();
    return block;
}

void Bzip2Ahead::recycle(std::unique_ptr<Bzip2Block> block, bool used) {
    if (!used) {
        m_wasted += block->work;
        if (m_wasted >= m_wasteAllowed)
            m_target = 0;
    }
    if (m_spare.size() < kSpareBlocks)
        m_spare.push_back(std::move(block));
}

} // namespace korvane::inflate
