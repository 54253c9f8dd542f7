#include "archive/unzip_engine.h"

#include "archive/admission.h"
#include "archive/archive_error.h"
#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/entry_attributes.h"
#include "archive/entry_decoder.h"
#include "archive/entry_reason.h"
#include "archive/extraction_pool.h"
#include "archive/room_count.h"
#include "archive/safe_output.h"
#include "inflate/two_part_decode.h"
#include "support/own_files.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace korvane::archive {

namespace {

class Results {
public:
    void written() {
        std::lock_guard lock(m_mutex);
        ++m_outcome.written;
    }
    void failed(std::uint64_t index, const std::string& name, const EntryProblem& problem) {
        std::lock_guard lock(m_mutex);
        ++m_outcome.failed;
        auto& shown = m_outcome.firstFailures;
        const auto at =
            std::upper_bound(shown.begin(), shown.end(), index,
                             [](std::uint64_t i, const SummaryRow& row) { return i < row.index; });
        shown.insert(at, SummaryRow{index, name, problem});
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

// What one worker writes with: its decoder, its output, and the folder entries it met.
class EntryWriter {
public:
    // Once stop is set, the entry in hand fails.
    EntryWriter(const ArchiveFile& archive, const UnzipRequest& request, int baseFd,
                Results& results, unsigned number, SweptFolders& swept, const NameRules& rules,
                inflate::TwoPartBudget& twoPartBudget, const std::atomic<bool>& stop,
                inflate::IdleCores idleCores)
        : m_request(request), m_results(results),
          m_decoder(archive, request.inflateBackend, twoPartBudget, std::move(idleCores)),
          m_output(baseFd, number, swept, rules), m_protected(request.protectedFiles),
          m_foldsCase(rules.foldsCase), m_crc32(inflate::crc32For(request.inflateBackend)),
          m_stop(stop) {}

    // Folder entries, for their times and modes once every file is in place.
    std::vector<FolderEntry>& folderEntries() { return m_folderEntries; }

    // The entry written, or the reason why not in the results.
    void write(const Job& job, bool coreIdle) {
        try {
            extract(job, coreIdle);
        } catch (const EntryError& error) {
            m_results.failed(job.index, job.path.shownName, error.problem);
        }
    }

private:
    // coreIdle: a large entry may take a second thread.
    void extract(const Job& job, bool coreIdle) {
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
        if (m_protected.covers(folderFd, job.path.leaf, m_foldsCase))
            failEntry(EntryReason::OwnFile);
        m_output.writeFile(folderFd, job.path.leaf, job.attributes, [&](int fd) {
            checkFileSize(fd, job.entry.uncompressedSize);
            CheckedOutput file(fd, m_crc32, [&] { return m_output.openAside(folderFd); });
            file.stopWhen(&m_stop);
            // A second thread for the writes only pays while a core has nothing else to do.
            m_decoder.decode(job.entry, file, coreIdle);
            checkWrittenSize(fd, file.size());
        });
        m_results.written();
    }

    const UnzipRequest& m_request;
    Results& m_results;
    EntryDecoder m_decoder;
    SafeOutput m_output;
    ProtectedFiles m_protected;
    bool m_foldsCase; // the base folder's names
    inflate::Crc32Function m_crc32;
    const std::atomic<bool>& m_stop;
    std::vector<FolderEntry> m_folderEntries;
};

// The archive and its central directory, or, in outcome, why it cannot be read at all.
struct OpenArchive {
    std::unique_ptr<ArchiveFile> file;
    std::unique_ptr<CentralDirectory> directory;
};

bool openArchive(const std::string& path, OpenArchive& archive, UnzipOutcome& outcome) {
    try {
        archive.file = std::make_unique<ArchiveFile>(path);
        archive.directory = std::make_unique<CentralDirectory>(*archive.file);
        return true;
    } catch (const ArchiveError& e) {
        outcome.archiveProblem = e.message();
        return false;
    }
}

// Every entry of the directory judged in archive order, and each job sent to its worker;
// returns the number of entries walked.
std::uint64_t walkEntries(CentralDirectory& directory, Admission& admission, ExtractionPool& pool,
                          CallerWaits& waits, Results& results) {
    CentralEntry entry;
    std::uint64_t index = 0;
    for (; directory.next(entry); ++index) {
        waits.due();
        Verdict verdict = admission.judge(std::move(entry), index);
        if (!verdict.selected)
            continue;
        if (verdict.refused) {
            results.failed(index, verdict.job.path.shownName, *verdict.refused);
            continue;
        }
        const unsigned worker = admission.place(verdict.job, pool);
        pool.add(worker, std::move(verdict.job));
    }
    return index;
}

// A walk that breaks off early, at a damaged record or a directory cut short, stops short of
// what the end record and the local headers say.
void countMissing(const CentralDirectory& directory, std::uint64_t walked,
                  std::int64_t listedEntries, Results& results) {
    const auto expected =
        std::max(directory.recordedEntries(walked),
                 static_cast<std::uint64_t>(std::max<std::int64_t>(0, listedEntries)));
    if (walked < expected)
        results.missing(static_cast<std::int64_t>(walked),
                        static_cast<std::int64_t>(expected - walked));
}

std::vector<FolderEntry> folderEntriesOf(std::vector<std::unique_ptr<EntryWriter>>& writers) {
    std::vector<FolderEntry> folders;
    for (auto& writer : writers) {
        auto& entries = writer->folderEntries();
        folders.insert(folders.end(), std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
    }
    return folders;
}

} // namespace

UnzipOutcome runUnzip(const UnzipRequest& request, int baseFolderFd) {
    UnzipOutcome problem;
    OpenArchive archive;
    if (!openArchive(request.archivePath, archive, problem))
        return problem;
    // Names as the folder's file system compares and takes them.
    const NameRules rules = request.test ? NameRules{} : probeNameRules(baseFolderFd);
    SweptFolders swept;
    const std::size_t basePathLength = request.test ? 0 : folderPathLength(baseFolderFd);
    RoomCount room;
    if (!request.test) {
        sweepFolder(baseFolderFd, swept); // before the room is counted: they take some
        room = countRoom(*archive.file, request, rules, basePathLength, baseFolderFd);
        problem.archiveProblem = room.problem;
        if (!problem.archiveProblem.empty())
            return problem;
    }
    inflate::TwoPartBudget twoPartBudget;
    Results results;
    CallerWaits waits(request.whileWaiting);
    std::vector<std::unique_ptr<EntryWriter>> writers; // outlives the pool's threads
    // Each file then replaces its old one before the next is written.
    ExtractionPool pool(room.onlyOneByOne ? 1 : request.threads, waits);
    for (unsigned i = 0; i < pool.size(); ++i)
        writers.push_back(std::make_unique<EntryWriter>(
            *archive.file, request, baseFolderFd, results, i, swept, rules, twoPartBudget,
            waits.stop(), [&pool] { return pool.idleCores(); }));
    pool.start([&](unsigned worker, const Job& job) {
        // A second thread for the writes only pays while a core has nothing else to do.
        writers[worker]->write(job, pool.coreIdle());
    });
    Admission admission(*archive.file, request, rules, basePathLength);
    const std::uint64_t walked = walkEntries(*archive.directory, admission, pool, waits, results);
    pool.finish();
    countMissing(*archive.directory, walked, request.listedEntries, results);
    finishFolders(baseFolderFd, folderEntriesOf(writers));
    return results.take();
}

} // namespace korvane::archive
