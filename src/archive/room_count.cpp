#include "archive/room_count.h"

#include "archive/admission.h"
#include "archive/central_directory.h"
#include "archive/disk_room.h"
#include "archive/entry_decoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace korvane::archive {

namespace {

// Local headers are read through a small window: most are close together.
constexpr std::size_t kHeaderWindow = 4096;
// Files being replaced that may stand beside their new ones at once: one per worker.
constexpr std::uint64_t kMostWorkers = 4;

std::uint64_t saturatedAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string grouped(std::uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

// A file takes its size in whole blocks, a new folder one block.
std::uint64_t taken(const DiskRoom& room, std::uint64_t size) {
    const std::uint64_t block = room.block;
    return block == 0 || size > UINT64_MAX - block ? size : (size + block - 1) / block * block;
}

// Every entry at the most it writes, with a folder for each of its names' folders: no look at
// the disk, and it settles almost every extraction.
bool roughlyFits(const ArchiveFile& archive, const DiskRoom& room) {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    CentralDirectory directory(archive);
    HeaderReader headers(archive, kHeaderWindow);
    CentralEntry entry;
    while (directory.next(entry)) {
        const auto names = static_cast<std::uint64_t>(
            1 + std::count_if(entry.name.begin(), entry.name.end(),
                              [](char c) { return c == '/' || c == '\\'; }));
        files = saturatedAdd(files, names);
        bytes = saturatedAdd(bytes, taken(room, mostWritten(archive, headers, entry)));
        bytes = saturatedAdd(bytes, (names - 1) * room.block);
    }
    return (room.block == 0 || bytes <= room.freeBytes) &&
           (!room.freeFiles || files <= *room.freeFiles);
}

// The path as the file system compares it: folded where it folds case.
std::uint64_t keyOf(std::string path, bool foldCase) {
    if (foldCase)
        for (char& c : path)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return std::hash<std::string>{}(path);
}

std::string relativeOf(const EntryPath& path) {
    return path.folder.empty() || path.leaf.empty() ? path.folder + path.leaf
                                                    : path.folder + '/' + path.leaf;
}

// Walks the entries that will be written, in archive order, as the extraction judges them.
template <typename Visit>
void forEachWritten(const ArchiveFile& archive, const UnzipRequest& request, const NameRules& rules,
                    std::size_t basePathLength, Visit visit) {
    Admission admission(archive, request, rules, basePathLength);
    CentralDirectory directory(archive);
    CentralEntry entry;
    for (std::uint64_t index = 0; directory.next(entry); ++index) {
        const Verdict verdict = admission.judge(std::move(entry), index);
        if (verdict.selected && !verdict.refused)
            visit(index, verdict.job);
    }
}

// The entries a later one of the same name replaces, by their place: the extraction leaves
// the last one, so only that one needs room.
std::vector<bool> replacedLater(const ArchiveFile& archive, const UnzipRequest& request,
                                const NameRules& rules, std::size_t basePathLength) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files; // key, place
    std::uint64_t walked = 0;
    forEachWritten(archive, request, rules, basePathLength,
                   [&](std::uint64_t index, const Job& job) {
                       walked = index + 1;
                       if (!job.path.isFolder)
                           files.emplace_back(keyOf(relativeOf(job.path), rules.foldsCase), index);
                   });
    std::sort(files.begin(), files.end());
    std::vector<bool> replaced(walked, false);
    for (std::size_t i = 0; i + 1 < files.size(); ++i)
        if (files[i].first == files[i + 1].first)
            replaced[files[i].second] = true;
    return replaced;
}

// What the targets of one file system need of it.
struct DiskNeed {
    std::string folder; // the first folder on it, "" for the extraction folder's own
    DiskRoom room;
    std::uint64_t written = 0; // bytes in whole blocks, new folders' blocks too
    std::uint64_t freed = 0;   // blocks of the files replaced
    std::uint64_t files = 0;   // new files and folders
    std::uint64_t folders = 0; // of them
    std::uint64_t replaced = 0;
};

// The file systems the targets are on: a folder is on the one of its deepest folder that
// exists already (a mount below the extraction folder is its own), and a folder still to be
// made needs a file and a block of it.
class Disks {
public:
    Disks(int baseFd, const DiskRoom& baseRoom, bool foldCase)
        : m_baseFd(baseFd), m_fold(foldCase) {
        m_needs.push_back({{}, baseRoom});
        if (const auto device = fileSystemAt(baseFd, {}))
            m_byDevice.emplace(*device, 0);
    }

    // The index of the file system that will hold the folder ("a/b").
    std::size_t of(const std::string& folder) {
        if (folder.empty())
            return 0;
        const std::uint64_t key = keyOf(folder, m_fold);
        if (const auto it = m_folders.find(key); it != m_folders.end())
            return it->second;
        const auto cut = folder.rfind('/');
        const std::size_t parent =
            of(cut == std::string::npos ? std::string() : folder.substr(0, cut));
        std::size_t disk = parent;
        if (const auto device = fileSystemAt(m_baseFd, folder)) {
            disk = deviceIndex(*device, folder, parent);
        } else {
            DiskNeed& need = m_needs[parent];
            need.files = saturatedAdd(need.files, 1);
            ++need.folders;
            need.written = saturatedAdd(need.written, need.room.block);
        }
        m_folders.emplace(key, disk);
        return disk;
    }
    DiskNeed& operator[](std::size_t disk) { return m_needs[disk]; }
    const std::vector<DiskNeed>& needs() const { return m_needs; }

private:
    std::size_t deviceIndex(std::uint64_t device, const std::string& folder, std::size_t parent) {
        if (const auto it = m_byDevice.find(device); it != m_byDevice.end())
            return it->second;
        const int fd =
            ::openat(m_baseFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const auto room = fd >= 0 ? diskRoomOf(fd) : std::nullopt;
        if (fd >= 0)
            ::close(fd);
        // A file system that tells nothing is not counted; its folder goes with the one above.
        const std::size_t disk = room ? m_needs.size() : parent;
        if (room)
            m_needs.push_back({folder, *room});
        m_byDevice.emplace(device, disk);
        return disk;
    }

    int m_baseFd;
    bool m_fold;
    std::vector<DiskNeed> m_needs;
    std::unordered_map<std::uint64_t, std::size_t> m_byDevice;
    std::unordered_map<std::uint64_t, std::size_t> m_folders; // by key
};

void countNeeds(const ArchiveFile& archive, const UnzipRequest& request, const NameRules& rules,
                std::size_t basePathLength, int baseFd, Disks& disks) {
    const std::vector<bool> replaced = replacedLater(archive, request, rules, basePathLength);
    HeaderReader headers(archive, kHeaderWindow);
    forEachWritten(
        archive, request, rules, basePathLength, [&](std::uint64_t index, const Job& job) {
            const std::size_t disk = disks.of(job.path.folder);
            if (job.path.isFolder || replaced[index])
                return;
            DiskNeed& need = disks[disk];
            struct stat st {};
            if (::fstatat(baseFd, relativeOf(job.path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!request.overwrite)
                    return; // kept: it needs nothing
                ++need.replaced;
                if (S_ISREG(st.st_mode) && st.st_nlink == 1)
                    need.freed =
                        saturatedAdd(need.freed, static_cast<std::uint64_t>(st.st_blocks) * 512);
            } else {
                need.files = saturatedAdd(need.files, 1);
            }
            need.written = saturatedAdd(need.written,
                                        taken(need.room, mostWritten(archive, headers, job.entry)));
        });
}

std::string onDisk(const DiskNeed& need) {
    return need.folder.empty() ? "the disk" : "the disk of \"" + need.folder + "\"";
}

// Why the needs do not fit one file system; empty when they do. oneByOne: set when they fit
// only with the room of the files they replace, each freed once its new file has taken its
// place.
std::string problemOf(const DiskNeed& need, bool& oneByOne) {
    if (need.room.block != 0) {
        const std::uint64_t net = need.written > need.freed ? need.written - need.freed : 0;
        if (net > need.room.freeBytes)
            return std::string("not enough room: its files ") +
                   (need.folders != 0 ? "and folders need " : "need ") + grouped(net) +
                   " bytes, and " + onDisk(need) + " has " + grouped(need.room.freeBytes) +
                   " bytes free";
        oneByOne = oneByOne || need.written > need.room.freeBytes;
    }
    if (need.room.freeFiles) {
        // A file replaced stands beside its new one until the new one takes its place.
        const std::uint64_t files =
            saturatedAdd(need.files, std::min<std::uint64_t>(need.replaced, 1));
        if (files > *need.room.freeFiles)
            return "not enough room: it makes " + grouped(files) +
                   (files == 1 ? " new file or folder, and " : " new files and folders, and ") +
                   onDisk(need) + " has room for " + grouped(*need.room.freeFiles) + " more";
        oneByOne = oneByOne || saturatedAdd(need.files, std::min(need.replaced, kMostWorkers)) >
                                   *need.room.freeFiles;
    }
    return {};
}

} // namespace

RoomCount countRoom(const ArchiveFile& archive, const UnzipRequest& request, const NameRules& rules,
                    std::size_t basePathLength, int baseFd) {
    const auto baseRoom = diskRoomOf(baseFd);
    const bool below = mountsBelow(baseFd);
    if (!baseRoom && !below)
        return {};
    const DiskRoom room = baseRoom.value_or(DiskRoom{});
    if (!below && roughlyFits(archive, room))
        return {};
    Disks disks(baseFd, room, rules.foldsCase);
    countNeeds(archive, request, rules, basePathLength, baseFd, disks);
    RoomCount count;
    for (const DiskNeed& need : disks.needs()) {
        if (std::string problem = problemOf(need, count.onlyOneByOne); !problem.empty())
            return {std::move(problem), false};
    }
    return count;
}

std::size_t folderPathLength(int folderFd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

} // namespace korvane::archive
