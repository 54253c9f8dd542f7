/*
 * Lists what extracting a package would write. Each central directory entry is judged by Admission
 * with folder names kept, and unselected, refused and base-folder entries are left out. When two
 * entries map to the same path, with case folded where the rules fold case, only the later one
 * stays, in central directory order.
 */
#include "archive/package_listing.h"

#include "archive/admission.h"
#include "archive/archive_file.h"
#include "archive/central_directory.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace korvane::archive {

namespace {

std::string keyOf(const PackageEntry& entry, bool foldsCase) {
    // A folder's key ends in a slash so a folder and a file of the same path stay apart.
    std::string key = entry.relative() + (entry.isFolder() ? "/" : "");
    if (foldsCase)
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

} // namespace

std::vector<PackageEntry> listPackage(const std::string& archivePath, const NameRules& rules,
                                      std::size_t basePathLength) {
    const ArchiveFile file(archivePath);
    CentralDirectory directory(file);
    UnzipRequest request;
    request.archivePath = archivePath;
    request.dirNames = true;
    Admission admission(file, request, rules, basePathLength);

    std::vector<PackageEntry> listed;
    std::unordered_map<std::string, std::size_t> places;
    CentralEntry entry;
    for (std::uint64_t index = 0; directory.next(entry); ++index) {
        const Verdict verdict = admission.judge(std::move(entry), index);
        if (!verdict.selected || verdict.refused)
            continue;
        const EntryPath& path = verdict.job.path;
        if (path.isFolder && path.folder.empty())
            continue; // the base folder itself
        PackageEntry listedEntry{index,
                                 path.folder,
                                 path.isFolder ? std::string() : path.leaf,
                                 path.shownName,
                                 verdict.job.entry.uncompressedSize,
                                 verdict.job.entry.crc32};
        // On a repeat, e.g. "A.txt" then "a.txt" with foldsCase, the earlier entry is marked with
        // UINT64_MAX and the map points at the new one; marked entries are erased at the end.
        const auto [at, added] = places.emplace(keyOf(listedEntry, rules.foldsCase), listed.size());
        if (!added)
            listed[at->second].index = UINT64_MAX; // superseded
        at->second = listed.size();
        listed.push_back(std::move(listedEntry));
    }
    std::erase_if(listed, [](const PackageEntry& e) { return e.index == UINT64_MAX; });
    return listed;
}

} // namespace korvane::archive
