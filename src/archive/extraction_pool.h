#pragma once

#include "archive/central_directory.h"
#include "archive/entry_attributes.h"
#include "archive/entry_names.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::archive {

// One entry to write, and the worker it goes to.
struct Job {
    std::uint64_t index = 0;
    CentralEntry entry; // name and extra cleared: the path below is what counts
    EntryPath path;
    FileAttributes attributes;
};

// The request's whileWaiting, called from the calling thread: between entries of the walk and
// in its waits on the workers. What it throws sets the flag that stops the workers.
class CallerWaits {
public:
    explicit CallerWaits(const std::function<void()>& hook) : m_hook(hook) {}

    const std::atomic<bool>& stop() const { return m_stop; }
    // Calls the hook once kInterval has passed since the last call.
    void due();
    // Waits on changed until done() holds; the hook runs with the lock released.
    template <typename Done>
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Done done) {
        if (!m_hook) {
            changed.wait(lock, done);
            return;
        }
        while (!changed.wait_for(lock, kInterval, done)) {
            lock.unlock();
            struct Relock {
                std::unique_lock<std::mutex>& lock;
                ~Relock() { lock.lock(); }
            } relock{lock};
            due();
        }
    }

private:
    static constexpr auto kInterval = std::chrono::milliseconds(25);
    const std::function<void()>& m_hook;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    std::atomic<bool> m_stop{false};
};

class JobQueue;

// Worker threads, each with a queue of its own fed from the calling thread in batches, and the
// work each has ahead of it. Once waits.stop() is set, the workers pass over what is left.
// What a job throws ends its worker; finish() throws it on the calling thread.
class ExtractionPool {
public:
    // At most 64, one bit each in the claims; 0: as many as the machine has cores, at most 4.
    ExtractionPool(unsigned threads, CallerWaits& waits);
    ~ExtractionPool();
    ExtractionPool(const ExtractionPool&) = delete;
    ExtractionPool& operator=(const ExtractionPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(m_queues.size()); }
    // Starts the workers; each job is run(worker, job) on its worker's thread.
    void start(std::function<void(unsigned worker, const Job& job)> run);
    // Whether a worker has no batch in hand, or the machine a core the workers do not use.
    bool coreIdle() const;
    // How many of the cores this process may use have no worker with a batch in hand.
    unsigned idleCores() const;
    // The worker with the least work ahead of it. A hash of the path could put most of a few
    // large entries on one worker and leave the other cores idle.
    unsigned leastLoaded() const;
    // The job goes to the worker, held back until a batch is worth a wake-up.
    void add(unsigned worker, Job job);
    // Until every job added so far is done.
    void drain();
    // Every job added is done and the threads have ended; rethrows what ended a worker.
    void finish();

private:
    void work(unsigned worker);
    void send(unsigned worker);
    void joinAll();

    CallerWaits& m_waits;
    std::vector<std::unique_ptr<JobQueue>> m_queues;
    std::vector<std::atomic<std::uint64_t>> m_loads;
    std::vector<std::vector<Job>> m_pending;
    std::vector<std::uint64_t> m_pendingBytes;
    std::vector<std::exception_ptr> m_errors;
    std::function<void(unsigned, const Job&)> m_run;
    std::atomic<unsigned> m_idle;
    bool m_spareCores;
    // Threads that have ended, so the caller can wait for them with its hook running.
    std::mutex m_endedMutex;
    std::condition_variable m_endedChanged;
    std::size_t m_ended = 0;
    std::vector<std::thread> m_threads;
};

} // namespace korvane::archive
