#include "archive/unzip_engine.h"

#include "archive/archive_error.h"
#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/entry_decoder.h"
#include "archive/entry_failure.h"
#include "archive/entry_names.h"
#include "archive/safe_output.h"
#include "archive/second_half.h"
#include "archive/zip_format.h"
#include "support/own_files.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace korvane::archive {

namespace {

constexpr std::size_t kQueueCapacity = 1024;
constexpr std::size_t kBatchJobs = 32;
constexpr std::uint64_t kBatchBytes = 256 * 1024;
// Claims kept before the workers are let to finish and the claims start afresh.
constexpr std::size_t kMaxClaims = 1 << 12;

constexpr const char* kOverlapReason = "damaged: overlaps an earlier entry (possible zip bomb)";

// Local headers are read through a small window: most are close together, and a large entry's
// header needs no more than a page.
constexpr std::size_t kHeaderWindow = 4096;

constexpr auto kWaitInterval = std::chrono::milliseconds(25);

// The request's whileWaiting, called from the calling thread: between entries of the walk and
// in its waits on the workers. What it throws sets the flag that stops the workers.
class CallerWaits {
public:
    explicit CallerWaits(const std::function<void()>& hook) : m_hook(hook) {}

    const std::atomic<bool>& stop() const { return m_stop; }

    // Calls the hook once kWaitInterval has passed since the last call.
    void due() {
        if (!m_hook)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < kWaitInterval)
            return;
        m_last = now;
        try {
            m_hook();
        } catch (...) {
            m_stop = true;
            throw;
        }
    }
    // Waits on changed until done() holds; the hook runs with the lock released.
    template <typename Done>
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Done done) {
        if (!m_hook) {
            changed.wait(lock, done);
            return;
        }
        while (!changed.wait_for(lock, kWaitInterval, done)) {
            lock.unlock();
            struct Relock {
                std::unique_lock<std::mutex>& lock;
                ~Relock() { lock.lock(); }
            } relock{lock};
            due();
        }
    }

private:
    const std::function<void()>& m_hook;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    std::atomic<bool> m_stop{false};
};

struct Job {
    std::uint64_t index = 0;
    std::uint64_t cost = 0; // what it weighs in the balance between the workers
    CentralEntry entry;     // name and extra cleared: the path below is what counts
    EntryPath path;
    SafeOutput::FileAttributes attributes;
};

// A folder entry, whose time and mode are set once everything below it is written.
struct FolderEntry {
    std::uint64_t index = 0;
    std::string folder;
    SafeOutput::FileAttributes attributes;
};

std::time_t entryTime(const CentralEntry& entry) {
    // The extended timestamp holds UTC seconds; the DOS fields hold local time.
    const std::string_view stamp = findExtraField(entry.extra, extra_id::kExtendedTimestamp);
    if (stamp.size() >= 5 && (stamp[0] & 1)) {
        const auto* p = reinterpret_cast<const unsigned char*>(stamp.data());
        return static_cast<std::time_t>(static_cast<std::int32_t>(le32(p + 1)));
    }
    std::tm tm{};
    tm.tm_year = 80 + (entry.dosDate >> 9);
    tm.tm_mon = ((entry.dosDate >> 5) & 15) - 1;
    tm.tm_mday = entry.dosDate & 31;
    tm.tm_hour = entry.dosTime >> 11;
    tm.tm_min = (entry.dosTime >> 5) & 63;
    tm.tm_sec = (entry.dosTime & 31) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Unix permissions as stored, without setuid, setgid and sticky, as unzip restores them; 0
// when the entry holds none. Without them, the DOS read-only attribute takes the write bits
// away from the default mode.
SafeOutput::FileAttributes entryAttributes(const CentralEntry& entry) {
    SafeOutput::FileAttributes attributes;
    attributes.modified = entryTime(entry);
    if (entry.host() == HostId::Unix || entry.host() == HostId::MacOsX)
        attributes.mode = static_cast<mode_t>((entry.externalAttributes >> 16) & 0777);
    attributes.readOnly = attributes.mode == 0 && (entry.externalAttributes & 0x01) != 0;
    return attributes;
}

// Specifications match against "/"-separated names.
std::string matchName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

bool selected(const std::vector<std::string>& specs, const std::string& name) {
    if (specs.empty())
        return true;
    return std::any_of(specs.begin(), specs.end(), [&](const std::string& spec) {
        return spec == "*.*" || ::fnmatch(spec.c_str(), name.c_str(), 0) == 0;
    });
}

// Jobs travel in batches: a worker that ran dry and sleeps is woken once per batch, not once
// per tiny file, which on 100,000 entries was most of the futex traffic.
template <typename T> class BoundedQueue {
public:
    void push(std::vector<T>& batch, CallerWaits& waits) {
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
    bool popAll(std::deque<T>& items) {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty())
            return false;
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
    std::deque<T> m_items;
    std::size_t m_unfinished = 0;
    bool m_closed = false;
};

// Which worker holds earlier entries that a new one could clash with on disk: a file in the
// way of a later entry's folder, a folder in the way of a later file, or the same file twice.
// Such an entry goes to the worker that holds the clash, behind it, so the tree comes out as
// one pass in archive order would leave it. Where the target folds case, names are compared
// folded; a name whose folding is not plain ASCII (other letters, composed or not, and the
// "~1" of FAT's short names) is held to clash with everything in its folder.
class Claims {
public:
    explicit Claims(bool foldCase) : m_foldCase(foldCase) {}

    // The entry's path as compared: "folder/leaf" for a file, "folder" for a folder entry.
    struct Shape {
        std::string key;
        std::size_t folderEnd = 0; // key.substr(0, folderEnd) is the folder
        // Where the first name of uncertain folding starts, less its "/": the folder above it;
        // npos when every name is certain.
        std::size_t certainEnd = std::string_view::npos;
        bool isFolder = false;
    };
    Shape shapeOf(const EntryPath& path) const {
        Shape shape;
        shape.isFolder = path.isFolder;
        shape.key = path.folder;
        shape.folderEnd = shape.key.size();
        if (!path.isFolder)
            shape.key += shape.key.empty() ? path.leaf : '/' + path.leaf;
        if (!m_foldCase)
            return shape;
        std::size_t segment = 0;
        for (std::size_t i = 0; i < shape.key.size(); ++i) {
            char& c = shape.key[i];
            if (c == '/') {
                segment = i + 1;
            } else if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            } else if ((static_cast<unsigned char>(c) >= 0x80 || c == '~') &&
                       shape.certainEnd == std::string_view::npos) {
                shape.certainEnd = segment == 0 ? 0 : segment - 1;
            }
        }
        return shape;
    }

    // Workers as bits: one bit per worker.
    std::uint64_t clashes(const Shape& shape) const {
        const std::string_view key = shape.key;
        std::uint64_t workers = 0;
        if (!m_wild.empty()) {
            forEachFolder(key.substr(0, shape.certainEnd), [&](std::uint64_t folder) {
                if (const auto it = m_wild.find(folder); it != m_wild.end())
                    workers |= it->second;
            });
            workers |= wildAt(hashOf({}));
        }
        forEachFolder(key.substr(0, std::min(shape.folderEnd, shape.certainEnd)),
                      [&](std::uint64_t folder) {
                          if (const auto it = m_files.find(folder); it != m_files.end())
                              workers |= bit(it->second);
                      });
        if (shape.certainEnd != std::string_view::npos) {
            // Anything below the last folder whose name is certain.
            if (shape.certainEnd == 0)
                return workers | m_all;
            if (const auto it = m_folders.find(hashOf(key.substr(0, shape.certainEnd)));
                it != m_folders.end())
                workers |= it->second;
        } else if (!shape.isFolder) {
            const std::uint64_t file = hashOf(key);
            if (const auto it = m_files.find(file); it != m_files.end())
                workers |= bit(it->second);
            if (const auto it = m_folders.find(file); it != m_folders.end())
                workers |= it->second;
        }
        return workers;
    }
    void claim(const Shape& shape, unsigned worker) {
        const std::string_view key = shape.key;
        m_all |= bit(worker);
        if (shape.certainEnd != std::string_view::npos) {
            const std::string_view certain = key.substr(0, shape.certainEnd);
            forEachFolder(certain, [&](std::uint64_t folder) { m_folders[folder] |= bit(worker); });
            m_wild[hashOf(certain)] |= bit(worker);
            return;
        }
        forEachFolder(key.substr(0, shape.folderEnd),
                      [&](std::uint64_t folder) { m_folders[folder] |= bit(worker); });
        if (!shape.isFolder)
            m_files[hashOf(key)] = worker;
    }
    std::size_t size() const { return m_files.size() + m_folders.size() + m_wild.size(); }
    void clear() {
        m_files.clear();
        m_folders.clear();
        m_wild.clear();
        m_all = 0;
    }

private:
    std::uint64_t wildAt(std::uint64_t folder) const {
        const auto it = m_wild.find(folder);
        return it != m_wild.end() ? it->second : 0;
    }
    // Paths are kept as hashes: two paths of one hash only make a clash that is none, which
    // costs order, never correctness. The hash runs along the path, so a folder's and each of
    // its parents' come from one pass: hashing every prefix afresh took seconds for a name of
    // 30,000 folders.
    static constexpr std::uint64_t kHashStart = 0xcbf29ce484222325u;
    static std::uint64_t hashStep(std::uint64_t state, char c) {
        return (state ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
    static std::uint64_t hashEnd(std::uint64_t state) {
        state ^= state >> 33;
        state *= 0xff51afd7ed558ccdu;
        return state ^ (state >> 33);
    }
    static std::uint64_t hashOf(std::string_view path) {
        std::uint64_t state = kHashStart;
        for (const char c : path)
            state = hashStep(state, c);
        return hashEnd(state);
    }
    static std::uint64_t bit(unsigned worker) { return std::uint64_t{1} << worker; }
    // The folder and each folder above it.
    template <typename Visit> static void forEachFolder(std::string_view folder, Visit visit) {
        if (folder.empty())
            return;
        std::uint64_t state = kHashStart;
        for (const char c : folder) {
            if (c == '/')
                visit(hashEnd(state));
            state = hashStep(state, c);
        }
        visit(hashEnd(state));
    }

    bool m_foldCase;
    std::unordered_map<std::uint64_t, unsigned> m_files;
    std::unordered_map<std::uint64_t, std::uint64_t> m_folders;
    // Entries of uncertain folding, by the folder they are below; the base folder's is hashOf("").
    std::unordered_map<std::uint64_t, std::uint64_t> m_wild;
    std::uint64_t m_all = 0; // every worker that holds a claim
};

// The parts of the archive the entries walked so far take up, as the decoder reads them: from
// the local header to the end of the data and data descriptor, by the local header's name and
// extra lengths and the decoder's own sizes. Entries that share bytes are a zip bomb's trick
// (many entries inflating one block), so a later entry that overlaps an earlier one is
// refused, as unzip refuses it. A span is never more than the entry really takes, so a sound
// archive never trips it. Sound archives list their entries in file order, and then the end
// of the last span is all there is to keep.
class Spans {
public:
    explicit Spans(const ArchiveFile& archive)
        : m_archive(archive), m_headers(archive, kHeaderWindow) {}

    // False when the entry overlaps one taken before; otherwise takes it. walked is the number
    // of entries walked before this one.
    bool take(const CentralEntry& entry, std::uint64_t walked) {
        const auto span = entrySpan(m_archive, m_headers, entry);
        if (!span)
            return true; // nothing there to share: the decoder says so
        if (!m_unordered) {
            if (span->start >= m_orderedEnd) {
                m_orderedEnd = span->end;
                return true;
            }
            m_unordered = true;
            takeEarlier(walked);
        }
        const auto next = m_spans.lower_bound(span->start);
        if (next != m_spans.end() && next->first < span->end)
            return false;
        if (next != m_spans.begin() && std::prev(next)->second > span->start)
            return false;
        m_spans.emplace(span->start, span->end);
        return true;
    }

private:
    // Out of file order from here on: every span is kept, those walked so far first, which the
    // ordered check found in order and apart.
    void takeEarlier(std::uint64_t walked) {
        CentralDirectory directory(m_archive);
        HeaderReader headers(m_archive, kHeaderWindow);
        CentralEntry earlier;
        for (std::uint64_t i = 0; i < walked && directory.next(earlier); ++i) {
            if (const auto span = entrySpan(m_archive, headers, earlier))
                m_spans.emplace(span->start, span->end);
        }
    }

    const ArchiveFile& m_archive;
    HeaderReader m_headers;
    bool m_unordered = false;
    std::uint64_t m_orderedEnd = 0;
    std::map<std::uint64_t, std::uint64_t> m_spans;
};

class Results {
public:
    void written() {
        std::lock_guard lock(m_mutex);
        ++m_outcome.written;
    }
    void failed(std::uint64_t index, const std::string& name, const std::string& reason) {
        std::lock_guard lock(m_mutex);
        ++m_outcome.failed;
        auto& shown = m_outcome.firstFailures;
        const auto at =
            std::upper_bound(shown.begin(), shown.end(), index,
                             [](std::uint64_t i, const EntryFailure& f) { return i < f.index; });
        shown.insert(at, EntryFailure{index, name, reason});
        if (shown.size() > UnzipOutcome::kShownFailures)
            shown.pop_back();
    }
    void missing(std::int64_t walked, std::int64_t count) {
        std::lock_guard lock(m_mutex);
        m_outcome.directoryEntries = walked;
        m_outcome.missingEntries = count;
        m_outcome.failed += count;
    }
    UnzipOutcome take() { return std::move(m_outcome); }

private:
    std::mutex m_mutex;
    UnzipOutcome m_outcome;
};

class Worker {
public:
    // idleWorkers: the workers without a batch in hand, shared by all of them. Once stop is
    // set, the entry in hand fails and the rest are passed over.
    Worker(const ArchiveFile& archive, const UnzipRequest& request, int baseFd, Results& results,
           unsigned number, SweptFolders& swept, std::atomic<unsigned>& idleWorkers,
           const NameRules& rules, bool spareCores, SplitBudget& splitBudget,
           const std::atomic<bool>& stop)
        : m_request(request), m_results(results),
          m_decoder(archive, request.inflateBackend, splitBudget),
          m_output(baseFd, number, swept, rules), m_protected(request.protectedFiles),
          m_crc32(crc32For(request.inflateBackend)), m_idleWorkers(idleWorkers),
          m_spareCores(spareCores), m_stop(stop) {}

    BoundedQueue<Job>& queue() { return m_queue; }
    // The cost of the jobs given to this worker and not yet done.
    std::atomic<std::uint64_t>& load() { return m_load; }
    // Folder entries, for their times and modes once every file is in place.
    std::vector<FolderEntry>& folderEntries() { return m_folderEntries; }

    void run() {
        std::deque<Job> jobs;
        while (m_queue.popAll(jobs)) {
            m_idleWorkers.fetch_sub(1, std::memory_order_relaxed);
            const std::size_t count = jobs.size();
            for (const Job& job : jobs) {
                if (m_stop.load(std::memory_order_relaxed))
                    break;
                try {
                    extract(job);
                } catch (const EntryFailed& failure) {
                    m_results.failed(job.index, job.path.shownName, failure.reason);
                } catch (...) {
                    m_queue.done(count);
                    m_idleWorkers.fetch_add(1, std::memory_order_relaxed);
                    throw;
                }
                m_load.fetch_sub(job.cost, std::memory_order_relaxed);
            }
            jobs.clear();
            m_queue.done(count);
            m_idleWorkers.fetch_add(1, std::memory_order_relaxed);
        }
    }

private:
    void extract(const Job& job) {
        if (m_request.test) {
            if (!job.path.isFolder) {
                CheckedOutput sink(-1, m_crc32);
                sink.stopWhen(&m_stop);
                m_decoder.decode(job.entry, sink);
            }
            m_results.written();
            return;
        }
        const int folderFd = m_output.openFolder(job.path.folder);
        if (job.path.isFolder) {
            if (!job.path.folder.empty())
                m_folderEntries.push_back({job.index, job.path.folder, job.attributes});
            m_results.written();
            return;
        }
        if (!m_request.overwrite) {
            struct stat st {};
            if (::fstatat(folderFd, job.path.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return;
        }
        if (m_protected.covers(folderFd, job.path.leaf))
            failEntry(kOwnFileReason);
        m_output.writeFile(folderFd, job.path.leaf, job.attributes, [&](int fd) {
            checkFileSize(fd, job.entry.uncompressedSize);
            CheckedOutput file(fd, m_crc32, [&] { return m_output.openAside(folderFd); });
            file.stopWhen(&m_stop);
            // A second thread for the writes only pays while a core has nothing else to do.
            m_decoder.decode(job.entry, file,
                             m_spareCores || m_idleWorkers.load(std::memory_order_relaxed) > 0);
            checkWrittenSize(fd, file.size());
        });
        m_results.written();
    }

    const UnzipRequest& m_request;
    Results& m_results;
    EntryDecoder m_decoder;
    SafeOutput m_output;
    ProtectedFiles m_protected;
    Crc32Function m_crc32;
    BoundedQueue<Job> m_queue;
    std::atomic<std::uint64_t> m_load{0};
    std::atomic<unsigned>& m_idleWorkers;
    bool m_spareCores;
    const std::atomic<bool>& m_stop;
    std::vector<FolderEntry> m_folderEntries;
};

// Writing a file costs about as much as 16 KiB of data on top of its bytes.
constexpr std::uint64_t kCostPerFile = 16 * 1024;

// The worker with the least work ahead of it. A hash of the path could put most of a few
// large entries on one worker and leave the other cores idle.
unsigned leastLoaded(const std::vector<std::unique_ptr<Worker>>& workers) {
    unsigned chosen = 0;
    std::uint64_t least = UINT64_MAX;
    for (unsigned w = 0; w < workers.size(); ++w) {
        const std::uint64_t load = workers[w]->load().load(std::memory_order_relaxed);
        if (load < least) {
            least = load;
            chosen = w;
        }
    }
    return chosen;
}

void finishFolder(int baseFd, const FolderEntry& entry) {
    const int fd =
        ::openat(baseFd, entry.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    const auto& attributes = entry.attributes;
    const timespec times[2] = {{attributes.modified, 0}, {attributes.modified, 0}};
    ::futimens(fd, times);
    applyMode(fd, attributes);
    ::close(fd);
}

// Why an entry is not written, empty when it is; the same for the count of the room and for
// the walk that writes.
class Admission {
public:
    Admission(const UnzipRequest& request, const NameRules& rules, std::size_t basePathLength)
        : m_request(request), m_rules(rules), m_basePathLength(basePathLength) {}

    std::string problem(const CentralEntry& entry, const EntryPath& path, bool overlaps) const {
        if (!path.problem.empty())
            return path.problem;
        if (isSymbolicLink(entry))
            return "symbolic link";
        if (entry.flags & flag::kEncrypted)
            return kEncryptedReason;
        if (overlaps)
            return kOverlapReason;
        if (!m_request.test && tooLong(path))
            return "cannot be written: its path is longer than the system's limit of " +
                   std::to_string(PATH_MAX) + " bytes";
        if (m_rules.fatNames)
            return fatNameProblem(path.folder, path.leaf);
        return {};
    }

private:
    // As the system counts it, with the extraction folder's own path and the closing NUL.
    bool tooLong(const EntryPath& path) const {
        const std::size_t below = path.folder.size() +
                                  (path.folder.empty() || path.leaf.empty() ? 0 : 1) +
                                  path.leaf.size();
        return m_basePathLength + 1 + below + 1 > PATH_MAX;
    }

    const UnzipRequest& m_request;
    const NameRules& m_rules;
    std::size_t m_basePathLength;
};

// The length of the folder's path, 0 when the system does not tell.
std::size_t folderPathLength(int folderFd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

std::string grouped(std::uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

// The most an entry writes: the decoder stops at the size its local header gives (the data
// descriptor's, a Zip64 one, a stored entry's compressed size), and an entry without a local
// header writes nothing.
std::uint64_t mostWritten(const ArchiveFile& archive, HeaderReader& headers,
                          const CentralEntry& entry) {
    if (entry.localHeaderOffset >= static_cast<std::uint64_t>(archive.size()))
        return 0;
    const unsigned char* p =
        headers.view(static_cast<std::int64_t>(entry.localHeaderOffset), local_header::kSize);
    if (!p || le32(p) != signature::kLocalHeader)
        return 0;
    LocalHeader local = readLocalHeader(p);
    if (!readDecodedSizes(archive, entry, entry.localHeaderOffset, local))
        return 0;
    return local.method == method::kStored ? local.compressedSize : local.uncompressedSize;
}

// Whether the files of the archive fit on the extraction folder's file system, as a problem
// for the whole archive, empty when they fit or the room is not known (fusefat reports no
// blocks at all). A file takes its recorded size in whole blocks; a file it replaces frees
// its own blocks, and one kept (no overwriting) needs none. A first count of every entry
// needs no look at the disk and settles almost every extraction; only when that does not
// fit are the entries counted one by one as they would be written.
std::string roomProblem(const ArchiveFile& archive, const UnzipRequest& request,
                        const Admission& admission, int baseFd) {
    struct statvfs fs {};
    if (::fstatvfs(baseFd, &fs) != 0 || fs.f_blocks == 0)
        return {};
    const std::uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * block;
    auto onDisk = [&](std::uint64_t size) {
        return block == 0 || size > UINT64_MAX - block ? size : (size + block - 1) / block * block;
    };
    auto add = [](std::uint64_t a, std::uint64_t b) {
        return a > UINT64_MAX - b ? UINT64_MAX : a + b;
    };

    std::uint64_t needed = 0;
    {
        CentralDirectory directory(archive);
        HeaderReader headers(archive, kHeaderWindow);
        CentralEntry entry;
        while (directory.next(entry))
            needed = add(needed, onDisk(mostWritten(archive, headers, entry)));
    }
    if (needed <= free)
        return {};

    needed = 0;
    std::uint64_t freed = 0;
    CentralDirectory directory(archive);
    HeaderReader headers(archive, kHeaderWindow);
    Spans spans(archive);
    CentralEntry entry;
    for (std::uint64_t index = 0; directory.next(entry); ++index) {
        const EntryPath path = entryPath(entry, request.dirNames);
        const bool overlaps = !spans.take(entry, index);
        if (path.isFolder || !selected(request.specs, matchName(path.name)) ||
            !admission.problem(entry, path, overlaps).empty())
            continue;
        const std::string relative =
            path.folder.empty() ? path.leaf : path.folder + '/' + path.leaf;
        struct stat st {};
        if (::fstatat(baseFd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!request.overwrite)
                continue;
            if (S_ISREG(st.st_mode) && st.st_nlink == 1)
                freed = add(freed, static_cast<std::uint64_t>(st.st_blocks) * 512);
        }
        needed = add(needed, onDisk(mostWritten(archive, headers, entry)));
    }
    needed = needed > freed ? needed - freed : 0;
    if (needed <= free)
        return {};
    return "not enough room: its files need " + grouped(needed) + " bytes, and the disk has " +
           grouped(free) + " bytes free";
}

// At most 64, one bit each in the claims.
unsigned threadCount(unsigned asked) {
    if (asked != 0)
        return std::min(asked, 64u);
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

} // namespace

UnzipOutcome runUnzip(const UnzipRequest& request, int baseFolderFd) {
    Results results;
    std::unique_ptr<ArchiveFile> archive;
    std::unique_ptr<CentralDirectory> directory;
    try {
        archive = std::make_unique<ArchiveFile>(request.archivePath);
        directory = std::make_unique<CentralDirectory>(*archive);
    } catch (const ArchiveError& e) {
        UnzipOutcome outcome;
        outcome.archiveProblem = e.message();
        return outcome;
    }

    // Names as the folder's file system compares and takes them.
    const NameRules rules = request.test ? NameRules{} : probeNameRules(baseFolderFd);
    SweptFolders swept;
    if (!request.test)
        sweepFolder(baseFolderFd, swept); // before the room is counted: they take some
    const Admission admission(request, rules, request.test ? 0 : folderPathLength(baseFolderFd));
    if (!request.test) {
        if (std::string problem = roomProblem(*archive, request, admission, baseFolderFd);
            !problem.empty()) {
            UnzipOutcome outcome;
            outcome.archiveProblem = std::move(problem);
            return outcome;
        }
    }
    CallerWaits waits(request.whileWaiting);
    SplitBudget splitBudget;
    const unsigned count = threadCount(request.threads);
    std::atomic<unsigned> idle{count};
    const bool spareCores = count < std::thread::hardware_concurrency();
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned i = 0; i < count; ++i)
        workers.push_back(std::make_unique<Worker>(*archive, request, baseFolderFd, results, i,
                                                   swept, idle, rules, spareCores, splitBudget,
                                                   waits.stop()));
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> errors(workers.size());
    // Threads that have ended, so the caller can wait for them with its hook running.
    std::mutex endedMutex;
    std::condition_variable endedChanged;
    std::size_t ended = 0;
    std::uint64_t walked = 0;
    auto joinAll = [&] {
        for (auto& worker : workers)
            worker->queue().close();
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    };
    try {
        for (std::size_t i = 0; i < workers.size(); ++i) {
            threads.emplace_back([&, i] {
                try {
                    workers[i]->run();
                } catch (...) {
                    errors[i] = std::current_exception();
                    // Keep draining so the reader never waits on a full queue.
                    std::deque<Job> jobs;
                    while (workers[i]->queue().popAll(jobs)) {
                        workers[i]->queue().done(jobs.size());
                        jobs.clear();
                    }
                }
                {
                    std::lock_guard lock(endedMutex);
                    ++ended;
                }
                endedChanged.notify_all();
            });
        }

        // Jobs held back per worker until a batch is worth a wake-up; a large entry goes at once.
        std::vector<std::vector<Job>> pending(workers.size());
        std::vector<std::uint64_t> pendingBytes(workers.size());
        auto send = [&](std::size_t w) {
            if (!pending[w].empty())
                workers[w]->queue().push(pending[w], waits);
            pendingBytes[w] = 0;
        };
        auto sendAll = [&] {
            for (std::size_t w = 0; w < workers.size(); ++w)
                send(w);
        };
        Claims claims(rules.foldsCase);
        Spans spans(*archive);
        CentralEntry entry;
        std::uint64_t index = 0;
        for (; directory->next(entry); ++index) {
            waits.due();
            Job job;
            job.index = index;
            job.path = entryPath(entry, request.dirNames);
            // Every entry takes its span, also one not selected or not written.
            const bool overlaps = !spans.take(entry, index);
            if (!selected(request.specs, matchName(job.path.name)))
                continue;
            if (const std::string problem = admission.problem(entry, job.path, overlaps);
                !problem.empty()) {
                results.failed(index, job.path.shownName, problem);
                continue;
            }
            job.attributes = entryAttributes(entry);
            job.entry = std::move(entry);
            job.entry.name.clear();
            job.entry.extra.clear();
            const Claims::Shape shape = claims.shapeOf(job.path);
            std::uint64_t clashing = claims.clashes(shape);
            if (std::popcount(clashing) > 1 || claims.size() >= kMaxClaims) {
                // Rare: let everything sent so far finish, and start afresh.
                sendAll();
                for (auto& worker : workers)
                    worker->queue().waitIdle(waits);
                claims.clear();
                clashing = 0;
            }
            const unsigned chosen = clashing != 0
                                        ? static_cast<unsigned>(std::countr_zero(clashing))
                                        : leastLoaded(workers);
            claims.claim(shape, chosen);
            job.cost = kCostPerFile +
                       std::min<std::uint64_t>(job.entry.uncompressedSize, std::uint64_t{1} << 40);
            workers[chosen]->load().fetch_add(job.cost, std::memory_order_relaxed);
            pendingBytes[chosen] += job.entry.compressedSize;
            pending[chosen].push_back(std::move(job));
            if (pending[chosen].size() >= kBatchJobs || pendingBytes[chosen] >= kBatchBytes)
                send(chosen);
            entry = CentralEntry{};
        }
        sendAll();
        walked = index;
        for (auto& worker : workers)
            worker->queue().close();
        std::unique_lock lock(endedMutex);
        waits.wait(lock, endedChanged, [&] { return ended == threads.size(); });
    } catch (...) {
        joinAll();
        throw;
    }
    joinAll();
    for (const auto& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
    // A walk that breaks off early, at a damaged record or a directory cut short, stops short
    // of what the end record and the local headers say.
    const auto expected =
        std::max(directory->recordedEntries(walked),
                 static_cast<std::uint64_t>(std::max<std::int64_t>(0, request.listedEntries)));
    if (walked < expected)
        results.missing(static_cast<std::int64_t>(walked),
                        static_cast<std::int64_t>(expected - walked));

    // Folder times and modes last, since writing into a folder moves its time and a folder
    // without write bits takes no more files: the deepest first, the later of two entries for
    // one folder last.
    std::vector<FolderEntry> folders;
    for (auto& worker : workers) {
        auto& entries = worker->folderEntries();
        folders.insert(folders.end(), std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
    }
    std::sort(folders.begin(), folders.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return a.folder != b.folder ? a.folder > b.folder : a.index < b.index;
    });
    for (const auto& entry : folders)
        finishFolder(baseFolderFd, entry);
    return results.take();
}

} // namespace korvane::archive
