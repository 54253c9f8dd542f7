#pragma once

#include "archive/package_listing.h"
#include "batch/package_record.h"
#include "net/conditional.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace net {
class TIdHTTP;
}
namespace archive {
class PackageTree;
}
} // namespace korvane

namespace korvane::batch {

// What the extraction folder holds of a package.
enum class LocalState {
    NotDownloaded, // no archive in the program folder (or one that cannot be read)
    NotUnpacked,   // none of its files are there
    Installed,     // every file it lists, with its size and CRC-32
    Changed,       // a file differs
    Incomplete,    // files are missing, none differ
};
const char* localStateText(LocalState state);

struct PackageFiles {
    LocalState state = LocalState::NotDownloaded;
    std::vector<archive::PackageEntry> changed;
    std::vector<archive::PackageEntry> missing;
    std::string problem; // why the archive could not be read
};

// The files of a package removed: those kept because they changed since they were unpacked.
struct RemovedFiles {
    int removed = 0;
    std::vector<archive::PackageEntry> kept;
    // Whole files the system would not let go, each with its reason.
    std::vector<std::pair<archive::PackageEntry, std::string>> notRemoved;
};

// An extraction folder, looked at by the name rules of its file system (found once), with the
// program's own files in it left alone.
class PackageFolder {
public:
    PackageFolder(const std::string& folder, const std::string& programFolder);
    ~PackageFolder();

    // Compares the files the archive lists with those in the folder, reading each file once.
    PackageFiles inspect(const std::string& archivePath);
    // Removes the archive's files that are as it has them, then the folders of the archive
    // that are left empty; never a file it does not list, never through a link. Throws
    // korvane::Error when the archive cannot be read.
    RemovedFiles remove(const std::string& archivePath);

private:
    std::vector<archive::PackageEntry> list(const std::string& archivePath);

    std::unique_ptr<archive::PackageTree> m_tree;
    archive::NameRules m_rules;
    std::size_t m_basePathLength = 0;
};

// Removes the archive and its partial file from the program folder.
void removeArchive(const std::string& archivePath);

// What the server has against the archive's record.
enum class ServerState { Current, Newer, Unknown };
const char* serverStateText(ServerState state);

// Asks the server for the head of its copy, conditionally where the record has validators:
// a 304 or the same validators is Current, others Newer; without validators a length
// other than the archive's is Newer, else Unknown. Throws net::HttpError for a failure.
ServerState askServer(net::TIdHTTP& http, const std::string& address, const PackageRecord* record,
                      std::int64_t archiveSize);

// The conditions for an archive's record: "If-None-Match" / "If-Modified-Since".
net::RequestConditions conditionsFor(const PackageRecord& record);

} // namespace korvane::batch
