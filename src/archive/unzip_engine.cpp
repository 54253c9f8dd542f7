#include "archive/unzip_engine.h"

#include "archive/archive_error.h"
#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/entry_names.h"
#include "support/files.h"

#include <algorithm>
#include <bit>
#include <bzlib.h>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace korvane::archive {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kQueueCapacity = 1024;
// Claims kept before the workers are let to finish and the claims start afresh.
constexpr std::size_t kMaxClaims = 1 << 16;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kBzip2 = 12;

struct Job {
    std::uint64_t index = 0;
    CentralEntry entry; // name and extra cleared: the path below is what counts
    EntryPath path;
    std::time_t modified = 0;
    mode_t mode = 0; // 0: the default for new files
    bool readOnly = false;
};

// A folder entry, whose time and mode are set once everything below it is written.
struct FolderEntry {
    std::uint64_t index = 0;
    std::string folder;
    std::time_t modified = 0;
    mode_t mode = 0;
    bool readOnly = false;
};

// Why an entry was not written; thrown inside a worker, caught per entry.
struct EntryFailed {
    std::string reason;
};

[[noreturn]] void failEntry(std::string reason) {
    throw EntryFailed{std::move(reason)};
}
[[noreturn]] void failWrite(int errorNumber) {
    failEntry("cannot be written: " + osMessage(errorNumber));
}

std::time_t entryTime(const CentralEntry& entry) {
    // The extended timestamp holds UTC seconds; the DOS fields hold local time.
    const std::string stamp = findExtraField(entry.extra, 0x5455);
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

// Unix permissions as stored, without setuid, setgid and sticky; 0 when the entry holds none.
mode_t entryMode(const CentralEntry& entry) {
    if (entry.host() != 3 && entry.host() != 19)
        return 0;
    return static_cast<mode_t>((entry.externalAttributes >> 16) & 0777);
}

// The DOS read-only attribute, which takes the write bits away from the default mode.
bool entryReadOnly(const CentralEntry& entry) {
    return entryMode(entry) == 0 && (entry.externalAttributes & 0x01) != 0;
}

// Without write bits, as unzip leaves a read-only DOS entry.
void dropWriteBits(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::fchmod(fd, st.st_mode & 0555) != 0)
        failWrite(errno);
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

template <typename T> class BoundedQueue {
public:
    void push(T item) {
        std::unique_lock lock(m_mutex);
        m_notFull.wait(lock, [&] { return m_items.size() < kQueueCapacity; });
        m_items.push_back(std::move(item));
        ++m_unfinished;
        m_notEmpty.notify_one();
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_notEmpty.notify_all();
    }
    // False once closed and drained. Every item popped is followed by done().
    bool pop(T& item) {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty())
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        m_notFull.notify_one();
        return true;
    }
    void done() {
        std::lock_guard lock(m_mutex);
        if (--m_unfinished == 0)
            m_idle.notify_all();
    }
    // Until every item pushed so far is done.
    void waitIdle() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_unfinished == 0; });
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
// one pass in archive order would leave it.
class Claims {
public:
    // Workers as bits: one bit per worker.
    std::uint64_t clashes(const EntryPath& path) const {
        std::uint64_t workers = 0;
        forEachFolder(path, [&](const std::string& folder) {
            if (const auto it = m_files.find(folder); it != m_files.end())
                workers |= bit(it->second);
        });
        if (!path.isFolder) {
            const std::string file = filePath(path);
            if (const auto it = m_files.find(file); it != m_files.end())
                workers |= bit(it->second);
            if (const auto it = m_folders.find(file); it != m_folders.end())
                workers |= it->second;
        }
        return workers;
    }
    void claim(const EntryPath& path, unsigned worker) {
        forEachFolder(path, [&](const std::string& folder) { m_folders[folder] |= bit(worker); });
        if (!path.isFolder)
            m_files[filePath(path)] = worker;
    }
    std::size_t size() const { return m_files.size() + m_folders.size(); }
    void clear() {
        m_files.clear();
        m_folders.clear();
    }

private:
    static std::uint64_t bit(unsigned worker) { return std::uint64_t{1} << worker; }
    static std::string filePath(const EntryPath& path) {
        return path.folder.empty() ? path.leaf : path.folder + '/' + path.leaf;
    }
    // The folder and each folder above it.
    template <typename Visit> static void forEachFolder(const EntryPath& path, Visit visit) {
        for (std::size_t end = path.folder.find('/'); !path.folder.empty();
             end = path.folder.find('/', end + 1)) {
            visit(path.folder.substr(0, end));
            if (end == std::string::npos)
                break;
        }
    }

    std::unordered_map<std::string, unsigned> m_files;
    std::unordered_map<std::string, std::uint64_t> m_folders;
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

// Where decoded bytes go: a file being written, or nowhere when only testing. Counts and
// checksums what passes, and refuses more than the entry's recorded size.
class Output {
public:
    explicit Output(int fd) : m_fd(fd) {}
    void setLimit(std::uint64_t limit) { m_limit = limit; }

    void write(const unsigned char* data, std::size_t length) {
        if (length > m_limit - m_size)
            failEntry("damaged: more data than its recorded size");
        m_crc = ::crc32(m_crc, data, static_cast<uInt>(length));
        m_size += length;
        while (m_fd >= 0 && length > 0) {
            const ssize_t n = ::write(m_fd, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failWrite(errno);
            data += n;
            length -= static_cast<std::size_t>(n);
        }
    }
    std::uint64_t size() const { return m_size; }
    std::uint32_t crc() const { return static_cast<std::uint32_t>(m_crc); }

private:
    int m_fd;
    std::uint64_t m_limit = 0;
    std::uint64_t m_size = 0;
    uLong m_crc = ::crc32(0, nullptr, 0);
};

class Worker {
public:
    Worker(const ArchiveFile& archive, const UnzipRequest& request, int baseFd, Results& results,
           unsigned number)
        : m_archive(archive), m_request(request), m_baseFd(baseFd), m_results(results),
          m_number(number), m_in(kBufferSize), m_out(kBufferSize) {}
    ~Worker() { closeFolders(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    BoundedQueue<Job>& queue() { return m_queue; }
    // Folder entries, for their times once every file is in place.
    std::vector<FolderEntry>& folderEntries() { return m_folderEntries; }

    void run() {
        Job job;
        while (m_queue.pop(job)) {
            try {
                extract(job);
            } catch (const EntryFailed& failure) {
                m_results.failed(job.index, job.path.shownName, failure.reason);
            } catch (...) {
                m_queue.done();
                throw;
            }
            m_queue.done();
        }
    }

private:
    void extract(const Job& job) {
        if (m_request.test) {
            if (!job.path.isFolder) {
                Output sink(-1);
                decode(job, sink);
            }
            m_results.written();
            return;
        }
        const int folderFd = openFolder(job.path.folder);
        if (job.path.isFolder) {
            if (!job.path.folder.empty())
                m_folderEntries.push_back(
                    {job.index, job.path.folder, job.modified, job.mode, job.readOnly});
            m_results.written();
            return;
        }
        if (!wanted(job, folderFd))
            return;

        const std::string temporary = createTemporary(folderFd, job.mode);
        try {
            Output file(m_tempFd);
            decode(job, file);
            if (job.mode != 0 && ::fchmod(m_tempFd, job.mode) != 0)
                failWrite(errno);
            if (job.readOnly)
                dropWriteBits(m_tempFd);
            const timespec times[2] = {{job.modified, 0}, {job.modified, 0}};
            ::futimens(m_tempFd, times);
            const int fd = m_tempFd;
            m_tempFd = -1;
            if (::close(fd) != 0)
                failWrite(errno);
            // rename replaces a link at the destination instead of writing through it.
            if (::renameat(folderFd, temporary.c_str(), folderFd, job.path.leaf.c_str()) != 0)
                failWrite(errno);
        } catch (...) {
            if (m_tempFd >= 0)
                ::close(m_tempFd);
            m_tempFd = -1;
            ::unlinkat(folderFd, temporary.c_str(), 0);
            throw;
        }
        m_results.written();
    }

    // The overwrite, freshen and update rules against what is on disk.
    bool wanted(const Job& job, int folderFd) {
        if (m_request.overwrite && !m_request.freshen && !m_request.update)
            return true;
        struct stat st {};
        const bool exists =
            ::fstatat(folderFd, job.path.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        const bool older = exists && st.st_mtime < job.modified;
        if (m_request.freshen)
            return older;
        if (m_request.update)
            return !exists || older;
        return !exists || m_request.overwrite;
    }

    std::string createTemporary(int folderFd, mode_t mode) {
        for (int attempt = 0;; ++attempt) {
            std::string name = ".korvane-" + std::to_string(::getpid()) + "-" +
                               std::to_string(m_number) + "-" + std::to_string(m_tempCounter++) +
                               ".tmp";
            m_tempFd = ::openat(folderFd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                mode != 0 ? 0600 : 0666);
            if (m_tempFd >= 0)
                return name;
            if (errno != EEXIST || attempt == 10)
                failWrite(errno);
        }
    }

    // Opens (creating as needed) a folder below the base one, one segment at a time and never
    // through a symbolic link. The last few are kept open: entries come folder by folder.
    int openFolder(const std::string& folder) {
        if (folder.empty())
            return m_baseFd;
        if (const auto it = m_folders.find(folder); it != m_folders.end())
            return it->second;
        if (m_folders.size() >= 64)
            closeFolders();
        int fd = m_baseFd;
        std::size_t start = 0;
        while (start < folder.size()) {
            std::size_t end = folder.find('/', start);
            if (end == std::string::npos)
                end = folder.size();
            const std::string part = folder.substr(start, end - start);
            const int next = openSegment(fd, part);
            const int errorNumber = errno;
            if (fd != m_baseFd)
                ::close(fd);
            if (next < 0) {
                if (errorNumber == ELOOP || errorNumber == ENOTDIR || errorNumber == EEXIST)
                    failEntry(isLink(folder.substr(0, end))
                                  ? "a symbolic link is in its path"
                                  : "cannot be written: a file is in the way of its folder");
                failWrite(errorNumber);
            }
            fd = next;
            start = end + 1;
        }
        m_folders.emplace(folder, fd);
        return fd;
    }

    static int openSegment(int parentFd, const std::string& part) {
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parentFd, part.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(parentFd, part.c_str(), 0777) != 0 && errno != EEXIST)
                return -1;
            fd = ::openat(parentFd, part.c_str(), kFlags);
        }
        return fd;
    }

    bool isLink(const std::string& relative) const {
        struct stat st {};
        return ::fstatat(m_baseFd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(st.st_mode);
    }

    void closeFolders() {
        for (const auto& [name, fd] : m_folders)
            ::close(fd);
        m_folders.clear();
    }

    // Method, sizes and CRC-32 come from the local header, as Info-ZIP unzip takes them;
    // the central directory's only for an entry whose local header defers them to a data
    // descriptor.
    void decode(const Job& job, Output& out) {
        const CentralEntry& central = job.entry;
        const std::uint64_t headerAt = central.localHeaderOffset;
        // A Zip64 offset can be anything; past the end it would not even be a file offset.
        if (headerAt >= static_cast<std::uint64_t>(m_archive.size()))
            failEntry("damaged: its local header is missing");
        const std::size_t first = static_cast<std::size_t>(
            std::min<std::uint64_t>(kBufferSize, 30 + 1024 + central.compressedSize));
        const std::size_t got =
            m_archive.readAt(static_cast<std::int64_t>(headerAt), m_in.data(), first);
        const unsigned char* h = m_in.data();
        if (got < 30 || le32(h) != signature::kLocalHeader)
            failEntry("damaged: its local header is missing");
        const std::uint16_t flags = le16(h + 6);
        const std::uint16_t method = le16(h + 8);
        std::uint32_t crc = le32(h + 14);
        std::uint64_t compressedSize = le32(h + 18);
        std::uint64_t uncompressedSize = le32(h + 22);
        const std::size_t nameLength = le16(h + 26);
        const std::size_t extraLength = le16(h + 28);
        if (flags & 0x0001)
            failEntry("encrypted");
        if (flags & 0x0008) {
            crc = central.crc32;
            compressedSize = central.compressedSize;
            uncompressedSize = central.uncompressedSize;
        } else if (compressedSize == 0xffffffff || uncompressedSize == 0xffffffff) {
            std::string extra(extraLength, '\0');
            if (m_archive.readAt(static_cast<std::int64_t>(headerAt + 30 + nameLength),
                                 extra.data(), extra.size()) != extra.size())
                failEntry("damaged: the archive ends inside it");
            const std::string zip64 = findExtraField(extra, 0x0001);
            const auto* z = reinterpret_cast<const unsigned char*>(zip64.data());
            std::size_t at = 0;
            for (std::uint64_t* field : {&uncompressedSize, &compressedSize}) {
                if (*field == 0xffffffff && at + 8 <= zip64.size()) {
                    *field = le64(z + at);
                    at += 8;
                }
            }
        }
        const std::uint64_t dataAt = headerAt + 30 + nameLength + extraLength;
        if (compressedSize > static_cast<std::uint64_t>(m_archive.size()) ||
            dataAt + compressedSize > static_cast<std::uint64_t>(m_archive.size()))
            failEntry("damaged: the archive ends inside it");
        // A stored entry is its own size; unzip goes by the compressed size when the two
        // disagree, and so do we (the CRC-32 still has to match).
        if (method == kStored)
            uncompressedSize = compressedSize;
        out.setLimit(uncompressedSize);

        // Compressed bytes in pieces: what the first read brought, then buffer-sized reads.
        std::uint64_t remaining = compressedSize;
        std::size_t inAt = 0;
        std::size_t inEnd = 0;
        std::uint64_t position = dataAt;
        if (dataAt - headerAt <= got) {
            inAt = static_cast<std::size_t>(dataAt - headerAt);
            inEnd = got;
            position = headerAt + got;
        }
        auto nextPiece = [&](const unsigned char*& data, std::size_t& length) {
            if (inAt >= inEnd) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, remaining));
                inEnd = m_archive.readAt(static_cast<std::int64_t>(position), m_in.data(), want);
                position += inEnd;
                inAt = 0;
                if (inEnd < want)
                    failEntry("damaged: the archive ends inside it");
            }
            length = static_cast<std::size_t>(std::min<std::uint64_t>(inEnd - inAt, remaining));
            data = m_in.data() + inAt;
            inAt += length;
            remaining -= length;
        };

        switch (method) {
        case kStored:
            while (remaining > 0) {
                const unsigned char* data;
                std::size_t length;
                nextPiece(data, length);
                out.write(data, length);
            }
            break;
        case kDeflated:
            inflateEntry(out, remaining, nextPiece);
            break;
        case kBzip2:
            bunzipEntry(out, remaining, nextPiece);
            break;
        default:
            failEntry("unsupported compression method " + std::to_string(method));
        }
        if (out.size() != uncompressedSize)
            failEntry("damaged: size does not match");
        if (out.crc() != crc)
            failEntry("damaged: CRC-32 does not match");
    }

    template <typename NextPiece>
    void inflateEntry(Output& out, std::uint64_t& remaining, NextPiece& nextPiece) {
        z_stream z{};
        if (::inflateInit2(&z, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
        struct End {
            z_stream& z;
            ~End() { ::inflateEnd(&z); }
        } end{z};
        bool outputFull = false;
        for (;;) {
            // With its input used up, inflate may still hold output that did not fit the last
            // time; only a call that could not fill the buffer shows the data ended.
            if (z.avail_in == 0 && remaining == 0 && !outputFull)
                failEntry("damaged: compressed data ends early");
            if (z.avail_in == 0 && remaining > 0) {
                const unsigned char* data;
                std::size_t length;
                nextPiece(data, length);
                z.next_in = const_cast<Bytef*>(data);
                z.avail_in = static_cast<uInt>(length);
            }
            z.next_out = m_out.data();
            z.avail_out = static_cast<uInt>(m_out.size());
            const int rc = ::inflate(&z, Z_NO_FLUSH);
            outputFull = z.avail_out == 0;
            out.write(m_out.data(), m_out.size() - z.avail_out);
            if (rc == Z_STREAM_END)
                return;
            if (rc == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                failEntry("damaged: invalid compressed data");
        }
    }

    template <typename NextPiece>
    void bunzipEntry(Output& out, std::uint64_t& remaining, NextPiece& nextPiece) {
        bz_stream b{};
        if (::BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK)
            throw std::bad_alloc();
        struct End {
            bz_stream& b;
            ~End() { ::BZ2_bzDecompressEnd(&b); }
        } end{b};
        for (;;) {
            if (b.avail_in == 0) {
                if (remaining == 0)
                    failEntry("damaged: compressed data ends early");
                const unsigned char* data;
                std::size_t length;
                nextPiece(data, length);
                b.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
                b.avail_in = static_cast<unsigned>(length);
            }
            b.next_out = reinterpret_cast<char*>(m_out.data());
            b.avail_out = static_cast<unsigned>(m_out.size());
            const int rc = ::BZ2_bzDecompress(&b);
            out.write(m_out.data(), m_out.size() - b.avail_out);
            if (rc == BZ_STREAM_END)
                return;
            if (rc == BZ_MEM_ERROR)
                throw std::bad_alloc();
            if (rc != BZ_OK)
                failEntry("damaged: invalid compressed data");
        }
    }

    const ArchiveFile& m_archive;
    const UnzipRequest& m_request;
    int m_baseFd;
    Results& m_results;
    unsigned m_number;
    BoundedQueue<Job> m_queue;
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_out;
    std::unordered_map<std::string, int> m_folders;
    std::vector<FolderEntry> m_folderEntries;
    int m_tempFd = -1;
    std::uint64_t m_tempCounter = 0;
};

void finishFolder(int baseFd, const FolderEntry& entry) {
    const int fd =
        ::openat(baseFd, entry.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    const timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::futimens(fd, times);
    struct stat st {};
    if (entry.mode != 0)
        ::fchmod(fd, entry.mode);
    else if (entry.readOnly && ::fstat(fd, &st) == 0)
        ::fchmod(fd, st.st_mode & 0555);
    ::close(fd);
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

    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned i = 0; i < threadCount(request.threads); ++i)
        workers.push_back(std::make_unique<Worker>(*archive, request, baseFolderFd, results, i));
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> errors(workers.size());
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
                    Job job;
                    while (workers[i]->queue().pop(job))
                        workers[i]->queue().done();
                }
            });
        }

        Claims claims;
        CentralEntry entry;
        std::uint64_t index = 0;
        for (; directory->next(entry); ++index) {
            Job job;
            job.index = index;
            job.path = entryPath(entry, request.dirNames);
            if (!selected(request.specs, matchName(job.path.name)))
                continue;
            std::string problem = job.path.problem;
            if (problem.empty() && isSymbolicLink(entry))
                problem = "symbolic link";
            else if (problem.empty() && (entry.flags & 0x0001))
                problem = "encrypted";
            if (!problem.empty()) {
                results.failed(index, job.path.shownName, problem);
                continue;
            }
            job.modified = entryTime(entry);
            job.mode = entryMode(entry);
            job.readOnly = entryReadOnly(entry);
            job.entry = std::move(entry);
            job.entry.name.clear();
            job.entry.extra.clear();
            std::uint64_t clashing = claims.clashes(job.path);
            if (std::popcount(clashing) > 1 || claims.size() >= kMaxClaims) {
                // Rare: let everything sent so far finish, and start afresh.
                for (auto& worker : workers)
                    worker->queue().waitIdle();
                claims.clear();
                clashing = 0;
            }
            const unsigned chosen =
                clashing != 0 ? static_cast<unsigned>(std::countr_zero(clashing))
                              : static_cast<unsigned>(std::hash<std::string>{}(
                                                          job.path.folder + '/' + job.path.leaf) %
                                                      workers.size());
            claims.claim(job.path, chosen);
            workers[chosen]->queue().push(std::move(job));
            entry = CentralEntry{};
        }
        walked = index;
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
