/*
 * Judges a downloaded package against its extraction folder and against its server. PackageFolder
 * lists the archive's entries by the folder's name rules, drops the program's own files and checks
 * each entry against the tree. inspect sorts the entries into missing and changed ones and derives
 * a LocalState, while remove deletes whole files and then prunes emptied folders deepest first.
 * askServer sends a head request, conditional on the record's validators, and turns the answer
 * into a ServerState.
 */
#include "batch/package_state.h"

#include "archive/archive_error.h"
#include "archive/package_tree.h"
#include "archive/room_count.h"
#include "batch/download_batch.h"
#include "net/http_client.h"
#include "support/own_files.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace korvane::batch {

namespace {

// Where nothing is written.
class NoBody final : public Stream {
public:
    // Every write is dropped and the size stays zero, so a head-only request gets a stream that
    // touches no file.
    std::int64_t position() const override { return 0; }
    void seek(std::int64_t) override {}
    std::int64_t size() const override { return 0; }
    void setSize(std::int64_t) override {}
    void write(const char*, std::size_t) override {}
};

// Entries that are not folders; for example a/, a/x and a/y give 2.
std::size_t filesAmong(const std::vector<archive::PackageEntry>& entries) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const auto& e) { return !e.isFolder(); }));
}

// "Not unpacked" goes by the files alone: a folder may be there for another package.
LocalState stateOf(const PackageFiles& files, std::size_t listedFiles, std::size_t listed) {
    // A changed file outweighs missing ones: one changed and nine missing files is Changed.
    if (!files.changed.empty())
        return LocalState::Changed;
    if (files.missing.empty())
        return LocalState::Installed;
    // With files listed, only missing files count. So an archive of a/, a/x and a/y whose two
    // files are gone is NotUnpacked even when a/ is still there. An archive of folders alone
    // compares all missing entries with all listed ones.
    const bool noFileThere =
        listedFiles > 0 ? filesAmong(files.missing) == listedFiles : files.missing.size() == listed;
    // Some, but not all, of the files are missing.
    return noFileThere ? LocalState::NotUnpacked : LocalState::Incomplete;
}

// The archive's folders, those of its files' paths too, deepest first.
std::vector<std::string> foldersOf(const std::vector<archive::PackageEntry>& entries) {
    std::set<std::string> folders;
    for (const auto& entry : entries) {
        // Each folder walks up to its root: "a/b/c" adds "a/b/c", "a/b" and "a". An entry at the
        // top has an empty folder and adds nothing.
        for (std::string folder = entry.folder; !folder.empty();) {
            folders.insert(folder);
            const auto cut = folder.rfind('/');
            folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
        }
    }
    // The set is read in reverse, then stably sorted by the count of "/", so every folder comes
    // before its parent.
    std::vector<std::string> ordered(folders.rbegin(), folders.rend());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    return ordered;
}

} // namespace

const char* localStateText(LocalState state) {
    switch (state) {
    case LocalState::NotDownloaded:
        return "not downloaded";
    case LocalState::NotUnpacked:
        return "not unpacked";
    case LocalState::Installed:
        return "installed";
    case LocalState::Changed:
        return "changed";
    case LocalState::Incomplete:
        return "incomplete";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

const char* serverStateText(ServerState state) {
    switch (state) {
    case ServerState::Current:
        return "current";
    case ServerState::Newer:
        return "newer";
    case ServerState::Unknown:
        return "unknown";
    }
    return "";
}

// The tree is given the program folder's own files as protected, so list drops them.
PackageFolder::PackageFolder(const std::string& folder, const std::string& programFolder)
    : m_tree(
          std::make_unique<archive::PackageTree>(folder, ProtectedFiles(ownFiles(programFolder)))) {
    // For a folder that does not exist, the rules stay default and the base path length stays 0.
    if (m_tree->exists()) {
        m_rules = archive::probeNameRules(m_tree->baseFd());
        m_tree->setFoldsCase(m_rules.foldsCase);
        m_basePathLength = archive::folderPathLength(m_tree->baseFd());
    }
}

PackageFolder::~PackageFolder() = default;

// Can throw Error when the archive cannot be read; inspect catches it, remove lets it go.
std::vector<archive::PackageEntry> PackageFolder::list(const std::string& archivePath) {
    auto entries = archive::listPackage(archivePath, m_rules, m_basePathLength);
    // The extraction never writes the program's own files, so they are no part of a package.
    std::erase_if(entries, [&](const auto& entry) { return m_tree->isProtected(entry); });
    return entries;
}

PackageFiles PackageFolder::inspect(const std::string& archivePath) {
    PackageFiles files;
    // No archive there: NotDownloaded, with empty lists and no problem.
    if (!stampOf(archivePath))
        return files;
    std::vector<archive::PackageEntry> entries;
    try {
        entries = list(archivePath);
    } catch (const Error& e) {
        // An unreadable archive is also NotDownloaded, but with the reason set.
        files.problem = e.message();
        return files;
    }
    // Counted before the loop moves entries out of the vector.
    const std::size_t listedFiles = filesAmong(entries);
    for (auto& entry : entries) {
        switch (m_tree->check(entry)) {
        case archive::FileCheck::Whole:
            break;
        case archive::FileCheck::Missing:
            files.missing.push_back(std::move(entry));
            break;
        case archive::FileCheck::Changed:
            files.changed.push_back(std::move(entry));
            break;
        }
    }
    // entries.size() is still the listed count, since elements were moved from, not erased.
    files.state = stateOf(files, listedFiles, entries.size());
    return files;
}

RemovedFiles PackageFolder::remove(const std::string& archivePath) {
    RemovedFiles outcome;
    // If listing throws, nothing has been removed yet.
    const std::vector<archive::PackageEntry> entries = list(archivePath);
    for (const auto& entry : entries) {
        if (entry.isFolder())
            continue;
        // A Changed result with a removal error goes to notRemoved with its reason, and one
        // without an error goes to kept; a Missing file is counted nowhere.
        const archive::FileCheck check = m_tree->removeIfWhole(entry);
        if (check == archive::FileCheck::Whole)
            ++outcome.removed;
        else if (check == archive::FileCheck::Changed && !m_tree->removeError().empty())
            outcome.notRemoved.emplace_back(entry, m_tree->removeError());
        else if (check == archive::FileCheck::Changed)
            outcome.kept.push_back(entry);
    }
    // Deepest first, so a parent emptied by removing its children can go too.
    for (const auto& folder : foldersOf(entries))
        m_tree->removeFolderIfEmpty(folder);
    return outcome;
}

void removeArchive(const std::string& archivePath) {
    // Errors are ignored, so a missing archive or partial file is no failure.
    std::error_code ignored;
    std::filesystem::remove(archivePath, ignored);
    std::filesystem::remove(partialPath(archivePath), ignored);
}

net::RequestConditions conditionsFor(const PackageRecord& record) {
    net::RequestConditions conditions;
    // Empty validators are passed on as empty strings.
    conditions.ifNoneMatch = record.copy.etag;
    conditions.ifModifiedSince = record.copy.lastModified;
    return conditions;
}

ServerState askServer(net::TIdHTTP& http, const std::string& address, const PackageRecord* record,
                      std::int64_t archiveSize) {
    net::RequestConditions conditions;
    if (record != nullptr)
        conditions = conditionsFor(*record);
    conditions.headOnly = true;
    NoBody nowhere;
    http.HandleRedirects = true;
    // A 304 without a record, where no validators were sent, proves nothing and gives Unknown.
    if (http.GetConditional(address, nowhere, conditions) == net::GetOutcome::NotModified)
        return record != nullptr ? ServerState::Current : ServerState::Unknown;
    const std::string etag = http.responseHeader("ETag");
    const std::string lastModified = http.responseHeader("Last-Modified");
    // The ETag is compared first; Last-Modified only when both sides do not have an ETag.
    if (record != nullptr && !etag.empty() && !record->copy.etag.empty())
        return etag == record->copy.etag ? ServerState::Current : ServerState::Newer;
    if (record != nullptr && !lastModified.empty() && !record->copy.lastModified.empty())
        return lastModified == record->copy.lastModified ? ServerState::Current
                                                         : ServerState::Newer;
    // The fallback also covers a record whose validators the server did not echo. For a 1000-byte
    // archive, a length of 1200 is Newer, while 1000 or -1 (unknown) is Unknown.
    const std::int64_t length = http.responseBodyLength();
    return length >= 0 && length != archiveSize ? ServerState::Newer : ServerState::Unknown;
}

} // namespace korvane::batch
