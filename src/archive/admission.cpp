#include "archive/admission.h"

#include "archive/entry_decoder.h"
#include "archive/zip_format.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <fnmatch.h>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

namespace korvane::archive {

namespace {

// Claims kept before the workers are let to finish and the claims start afresh.
constexpr std::size_t kMaxClaims = 1 << 12;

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

} // namespace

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
    explicit Spans(const ArchiveFile& archive) : m_archive(archive), m_headers(archive, kWindow) {}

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
    // Local headers are read through a small window: most are close together, and a large
    // entry's header needs no more than a page.
    static constexpr std::size_t kWindow = 4096;

    // Out of file order from here on: every span is kept, those walked so far first, which the
    // ordered check found in order and apart.
    void takeEarlier(std::uint64_t walked) {
        CentralDirectory directory(m_archive);
        HeaderReader headers(m_archive, kWindow);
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

Admission::Admission(const ArchiveFile& archive, const UnzipRequest& request,
                     const NameRules& rules, std::size_t basePathLength)
    : m_request(request), m_rules(rules), m_basePathLength(basePathLength),
      m_claims(std::make_unique<Claims>(rules.foldsCase)),
      m_spans(std::make_unique<Spans>(archive)) {}

Admission::~Admission() = default;

Verdict Admission::judge(CentralEntry entry, std::uint64_t index) {
    Verdict verdict;
    Job& job = verdict.job;
    job.index = index;
    job.path = entryPath(entry, m_request.dirNames);
    const bool overlaps = !m_spans->take(entry, index);
    verdict.selected = m_request.entries ? std::binary_search(m_request.entries->begin(),
                                                              m_request.entries->end(), index)
                                         : selected(m_request.specs, matchName(job.path.name));
    if (!verdict.selected)
        return verdict;
    if (job.path.problem)
        verdict.refused = EntryProblem{*job.path.problem};
    else if (!job.path.isFolder && isTemporaryName(job.path.leaf))
        verdict.refused = EntryProblem{EntryReason::TemporaryName};
    else if (isSymbolicLink(entry))
        verdict.refused = EntryProblem{EntryReason::SymbolicLink};
    else if (entry.flags & flag::kEncrypted)
        verdict.refused = EntryProblem{EntryReason::Encrypted};
    else if (overlaps)
        verdict.refused = EntryProblem{EntryReason::Overlaps};
    else if (!m_request.test && tooLong(job.path))
        verdict.refused = EntryProblem{EntryReason::PathTooLong, PATH_MAX};
    else if (m_rules.fatNames)
        verdict.refused = fatNameProblem(job.path.folder, job.path.leaf);
    if (verdict.refused)
        return verdict;
    job.attributes = entryAttributes(entry);
    job.entry = std::move(entry);
    job.entry.name.clear();
    job.entry.extra.clear();
    return verdict;
}

// As the system counts it, with the extraction folder's own path and the closing NUL.
bool Admission::tooLong(const EntryPath& path) const {
    const std::size_t below =
        path.folder.size() + (path.folder.empty() || path.leaf.empty() ? 0 : 1) + path.leaf.size();
    return m_basePathLength + 1 + below + 1 > PATH_MAX;
}

unsigned Admission::place(const Job& job, ExtractionPool& pool) {
    const Claims::Shape shape = m_claims->shapeOf(job.path);
    std::uint64_t clashing = m_claims->clashes(shape);
    if (std::popcount(clashing) > 1 || m_claims->size() >= kMaxClaims) {
        // Rare: let everything sent so far finish, and start afresh.
        pool.drain();
        m_claims->clear();
        clashing = 0;
    }
    const unsigned chosen =
        clashing != 0 ? static_cast<unsigned>(std::countr_zero(clashing)) : pool.leastLoaded();
    m_claims->claim(shape, chosen);
    return chosen;
}

} // namespace korvane::archive
