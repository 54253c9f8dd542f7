/*
 * Spreads entry writes over worker threads, each with its own queue. The calling thread picks a
 * worker with leastLoaded, and add holds the job in a per-worker batch until it has 32 jobs or 256
 * KiB of compressed data, when send pushes it to that worker's JobQueue. The worker takes
 * everything queued at once, runs each job and takes its cost off its load. drain waits until
 * pushed work is done; finish closes the queues, waits for the threads, joins them and rethrows a
 * worker's error. The waits in push, drain and finish go through CallerWaits so its hook keeps
 * running.
 */
#include "archive/extraction_pool.h"

#include "inflate/usable_cores.h"

#include <algorithm>
#include <deque>

namespace korvane::archive {

namespace {

// A soft limit: push waits while the queue holds 1024 or more, then adds the whole batch, so the
// queue can reach 1023 plus a batch.
constexpr std::size_t kQueueCapacity = 1024;
constexpr std::size_t kBatchJobs = 32;
constexpr std::uint64_t kBatchBytes = 256 * 1024;
// Writing a file costs about as much as 16 KiB of data on top of its bytes.
constexpr std::uint64_t kCostPerFile = 16 * 1024;

// What a job weighs in the balance between the workers.
std::uint64_t costOf(const Job& job) {
    // A 1 KiB entry weighs 17 KiB and an empty one 16 KiB; sizes above 2^40 count as 2^40.
    return kCostPerFile +
           std::min<std::uint64_t>(job.entry.uncompressedSize, std::uint64_t{1} << 40);
}

unsigned threadCount(unsigned asked) {
    if (asked != 0)
        return std::min(asked, 64u);
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

} // namespace

void CallerWaits::due() {
    if (!m_hook)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last < kInterval)
        return;
    m_last = now;
    try {
        m_hook();
    } catch (...) {
        // Setting stop before rethrowing makes the workers skip their remaining jobs while the
        // exception reaches the caller.
        m_stop = true;
        throw;
    }
}

// Jobs travel in batches: a worker that ran dry and sleeps is woken once per batch, not once
// per tiny file, which on 100,000 entries was most of the futex traffic.
class JobQueue {
public:
    void push(std::vector<Job>& batch, CallerWaits& waits) {
        std::unique_lock lock(m_mutex);
        waits.wait(lock, m_notFull, [&] { return m_items.size() < kQueueCapacity; });
        for (auto& item : batch)
            m_items.push_back(std::move(item));
        m_unfinished += batch.size();
        batch.clear();
        m_notEmpty.notify_one();
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_notEmpty.notify_all();
    }
    // Everything waiting, into items; false once closed and drained. done() follows for each.
    bool popAll(std::deque<Job>& items) {
        std::unique_lock lock(m_mutex);
        // Returns false only once closed with nothing left, so items pushed before close are still
        // handed out.
        m_notEmpty.wait(lock, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty())
            return false;
        // Swapping hands over the whole queue and leaves the caller's empty deque in its place, so
        // items must be empty on entry.
        items.swap(m_items);
        m_notFull.notify_one();
        return true;
    }
    void done(std::size_t count) {
        std::lock_guard lock(m_mutex);
        m_unfinished -= count;
        if (m_unfinished == 0)
            m_idle.notify_all();
    }
    // Until every item pushed so far is done.
    void waitIdle(CallerWaits& waits) {
        std::unique_lock lock(m_mutex);
        waits.wait(lock, m_idle, [&] { return m_unfinished == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::condition_variable m_idle;
    std::deque<Job> m_items;
    std::size_t m_unfinished = 0;
    bool m_closed = false;
};

ExtractionPool::ExtractionPool(unsigned threads, CallerWaits& waits)
    : m_waits(waits), m_loads(threadCount(threads)), m_pending(m_loads.size()),
      m_pendingBytes(m_loads.size()), m_errors(m_loads.size()),
      m_idle(static_cast<unsigned>(m_loads.size())),
      m_spareCores(m_loads.size() < std::thread::hardware_concurrency()) {
    for (std::size_t i = 0; i < m_loads.size(); ++i)
        m_queues.push_back(std::make_unique<JobQueue>());
}

ExtractionPool::~ExtractionPool() {
    joinAll();
}

void ExtractionPool::start(std::function<void(unsigned worker, const Job& job)> run) {
    m_run = std::move(run);
    for (unsigned i = 0; i < size(); ++i) {
        m_threads.emplace_back([this, i] {
            try {
                work(i);
            } catch (...) {
                // Drained jobs are counted done without running, so push and waitIdle on this
                // queue do not block forever.
                m_errors[i] = std::current_exception();
                // Keep draining so the reader never waits on a full queue.
                std::deque<Job> jobs;
                while (m_queues[i]->popAll(jobs)) {
                    m_queues[i]->done(jobs.size());
                    jobs.clear();
                }
            }
            {
                std::lock_guard lock(m_endedMutex);
                ++m_ended;
            }
            m_endedChanged.notify_all();
        });
    }
}

void ExtractionPool::work(unsigned worker) {
    JobQueue& queue = *m_queues[worker];
    std::deque<Job> jobs;
    while (queue.popAll(jobs)) {
        m_idle.fetch_sub(1, std::memory_order_relaxed);
        const std::size_t count = jobs.size();
        for (const Job& job : jobs) {
            // Once stopped, the rest of the batch is skipped, but done below still counts the
            // whole batch.
            if (m_waits.stop().load(std::memory_order_relaxed))
                break;
            try {
                m_run(worker, job);
            } catch (...) {
                // The whole batch is counted done, including jobs not yet run, before the
                // exception ends this worker.
                queue.done(count);
                m_idle.fetch_add(1, std::memory_order_relaxed);
                throw;
            }
            m_loads[worker].fetch_sub(costOf(job), std::memory_order_relaxed);
        }
        jobs.clear();
        queue.done(count);
        m_idle.fetch_add(1, std::memory_order_relaxed);
    }
}

bool ExtractionPool::coreIdle() const {
    return m_spareCores || m_idle.load(std::memory_order_relaxed) > 0;
}

unsigned ExtractionPool::idleCores() const {
    // With 4 workers of which 1 is idle and 8 usable cores, busy is 3 and the result 5.
    const unsigned busy = size() - std::min(size(), m_idle.load(std::memory_order_relaxed));
    const unsigned cores = inflate::usableCores();
    return cores > busy ? cores - busy : 0;
}

unsigned ExtractionPool::leastLoaded() const {
    unsigned chosen = 0;
    std::uint64_t least = UINT64_MAX;
    for (unsigned w = 0; w < size(); ++w) {
        const std::uint64_t load = m_loads[w].load(std::memory_order_relaxed);
        if (load < least) {
            least = load;
            chosen = w;
        }
    }
    return chosen;
}

void ExtractionPool::add(unsigned worker, Job job) {
    // The load counts at once, before the batch is sent, so leastLoaded sees jobs still held back;
    // the batch threshold counts compressed bytes instead.
    m_loads[worker].fetch_add(costOf(job), std::memory_order_relaxed);
    m_pendingBytes[worker] += job.entry.compressedSize;
    m_pending[worker].push_back(std::move(job));
    if (m_pending[worker].size() >= kBatchJobs || m_pendingBytes[worker] >= kBatchBytes)
        send(worker);
}

void ExtractionPool::send(unsigned worker) {
    if (!m_pending[worker].empty())
        m_queues[worker]->push(m_pending[worker], m_waits);
    m_pendingBytes[worker] = 0;
}

void ExtractionPool::drain() {
    for (unsigned w = 0; w < size(); ++w)
        send(w);
    for (auto& queue : m_queues)
        queue->waitIdle(m_waits);
}

void ExtractionPool::finish() {
    for (unsigned w = 0; w < size(); ++w)
        send(w);
    for (auto& queue : m_queues)
        queue->close();
    {
        std::unique_lock lock(m_endedMutex);
        // Waiting here, rather than in join, keeps the hook running while the workers finish.
        m_waits.wait(lock, m_endedChanged, [&] { return m_ended == m_threads.size(); });
    }
    joinAll();
    for (const auto& error : m_errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

void ExtractionPool::joinAll() {
    // Closing makes popAll return false so each thread leaves its loop; threads are cleared, so a
    // second call, from the destructor after finish, joins nothing.
    for (auto& queue : m_queues)
        queue->close();
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
}

} // namespace korvane::archive
