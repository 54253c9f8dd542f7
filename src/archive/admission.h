#pragma once

#include "archive/archive_file.h"
#include "archive/entry_reason.h"
#include "archive/extraction_pool.h"
#include "archive/safe_output.h"
#include "archive/unzip_engine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace korvane::archive {

class Claims;
class Spans;

// What becomes of one entry of the walk.
struct Verdict {
    bool selected = false;               // by the request's specifications
    std::optional<EntryProblem> refused; // set for a selected entry that is not to be written
    Job job;                             // its job otherwise; its path in any case
};

// Entry by entry in archive order: whether an entry becomes a job, and for which worker, or
// why it is not written.
class Admission {
public:
    // rules: how the base folder's file system compares and takes names; basePathLength: the
    // length of its path, 0 when not known.
    Admission(const ArchiveFile& archive, const UnzipRequest& request, const NameRules& rules,
              std::size_t basePathLength);
    ~Admission();
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // index: the entry's place in the central directory. Every entry takes its span, also one
    // not selected or not written.
    Verdict judge(CentralEntry entry, std::uint64_t index);
    // The worker the job goes to: the one that holds an earlier entry it could clash with on
    // disk, else the least loaded. Rarely, every job sent so far has to finish first.
    unsigned place(const Job& job, ExtractionPool& pool);

private:
    bool tooLong(const EntryPath& path) const;

    const UnzipRequest& m_request;
    NameRules m_rules;
    std::size_t m_basePathLength;
    std::unique_ptr<Claims> m_claims;
    std::unique_ptr<Spans> m_spans;
};

} // namespace korvane::archive
