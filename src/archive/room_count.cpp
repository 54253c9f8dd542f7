#include "archive/room_count.h"

#include "archive/admission.h"
#include "archive/central_directory.h"
#include "archive/entry_decoder.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace korvane::archive {

namespace {

// Local headers are read through a small window: most are close together.
constexpr std::size_t kHeaderWindow = 4096;

std::uint64_t saturatedAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string grouped(std::uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

// A file takes its size in whole blocks.
struct Disk {
    std::uint64_t block = 0;
    std::uint64_t free = 0;

    std::uint64_t taken(std::uint64_t size) const {
        return block == 0 || size > UINT64_MAX - block ? size : (size + block - 1) / block * block;
    }
};

// Every entry at the most it writes: no look at the disk, and it settles almost every
// extraction.
std::uint64_t roughNeed(const ArchiveFile& archive, const Disk& disk) {
    std::uint64_t needed = 0;
    CentralDirectory directory(archive);
    HeaderReader headers(archive, kHeaderWindow);
    CentralEntry entry;
    while (directory.next(entry))
        needed = saturatedAdd(needed, disk.taken(mostWritten(archive, headers, entry)));
    return needed;
}

// Only the entries that will be written, and what the files they replace free; a file kept
// (no overwriting) needs nothing.
struct Need {
    std::uint64_t written = 0;
    std::uint64_t freed = 0;
};

Need exactNeed(const ArchiveFile& archive, const UnzipRequest& request, const NameRules& rules,
               std::size_t basePathLength, int baseFd, const Disk& disk) {
    std::uint64_t needed = 0;
    std::uint64_t freed = 0;
    Admission admission(archive, request, rules, basePathLength);
    CentralDirectory directory(archive);
    HeaderReader headers(archive, kHeaderWindow);
    CentralEntry entry;
    for (std::uint64_t index = 0; directory.next(entry); ++index) {
        const Verdict verdict = admission.judge(std::move(entry), index);
        const EntryPath& path = verdict.job.path;
        if (!verdict.selected || verdict.refused || path.isFolder)
            continue;
        const std::string relative =
            path.folder.empty() ? path.leaf : path.folder + '/' + path.leaf;
        struct stat st {};
        if (::fstatat(baseFd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!request.overwrite)
                continue;
            if (S_ISREG(st.st_mode) && st.st_nlink == 1)
                freed = saturatedAdd(freed, static_cast<std::uint64_t>(st.st_blocks) * 512);
        }
        needed = saturatedAdd(needed, disk.taken(mostWritten(archive, headers, verdict.job.entry)));
    }
    return {needed, freed};
}

} // namespace

RoomCount countRoom(const ArchiveFile& archive, const UnzipRequest& request, const NameRules& rules,
                    std::size_t basePathLength, int baseFd) {
    struct statvfs fs {};
    if (::fstatvfs(baseFd, &fs) != 0 || fs.f_blocks == 0)
        return {};
    Disk disk;
    disk.block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    disk.free = static_cast<std::uint64_t>(fs.f_bavail) * disk.block;
    if (roughNeed(archive, disk) <= disk.free)
        return {};
    const Need need = exactNeed(archive, request, rules, basePathLength, baseFd, disk);
    const std::uint64_t needed = need.written > need.freed ? need.written - need.freed : 0;
    if (needed <= disk.free)
        return {{}, need.written > disk.free};
    return {"not enough room: its files need " + grouped(needed) + " bytes, and the disk has " +
                grouped(disk.free) + " bytes free",
            false};
}

std::size_t folderPathLength(int folderFd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

} // namespace korvane::archive
