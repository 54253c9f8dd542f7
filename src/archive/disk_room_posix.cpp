// The room on Linux, from statvfs: blocks, and the files (inodes) where the file system counts
// them. root may take the blocks kept for it (ext4 keeps 5% for its reserved user, root by
// default, and for CAP_SYS_RESOURCE); a file system mounted below the folder is told by
// /proc/self/mountinfo and its targets by their device.
#include "archive/disk_room.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace korvane::archive {

namespace {

// Whether the uid maps to the kernel's uid 0 in this user namespace, or, where every uid maps
// to itself (the first namespace), whether the process holds CAP_SYS_RESOURCE.
bool mayUseReservedBlocks() {
    std::ifstream map("/proc/self/uid_map");
    const std::uint64_t uid = ::geteuid();
    std::uint64_t inside = 0, outside = 0, count = 0;
    bool identity = false;
    bool root = false;
    while (map >> inside >> outside >> count) {
        identity = inside == 0 && outside == 0 && count == 4294967295u;
        root = root || (uid >= inside && uid - inside < count && outside + (uid - inside) == 0);
    }
    if (root || !identity)
        return root;
    std::ifstream status("/proc/self/status");
    constexpr int kCapSysResource = 24;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> kCapSysResource) & 1;
    }
    return false;
}

bool counted(std::uint64_t value) {
    return value != 0 && value != static_cast<std::uint64_t>(static_cast<fsfilcnt_t>(-1));
}

// A mount point from mountinfo: octal escapes (\040 for a blank) made bytes again.
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const std::string_view digits = field.substr(i + 1, 3);
        if (field[i] == '\\' && digits.size() == 3 &&
            digits.find_first_not_of("01234567") == std::string_view::npos) {
            out +=
                static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + digits[2] - '0');
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace

std::optional<DiskRoom> diskRoomOf(int folderFd) {
    struct statvfs fs {};
    if (::fstatvfs(folderFd, &fs) != 0)
        return std::nullopt;
    static const bool reserved = mayUseReservedBlocks();
    DiskRoom room;
    if (fs.f_blocks != 0) {
        room.block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
        room.freeBytes =
            static_cast<std::uint64_t>(reserved ? fs.f_bfree : fs.f_bavail) * room.block;
    }
    const std::uint64_t freeFiles = reserved ? fs.f_ffree : fs.f_favail;
    if (counted(fs.f_files) && freeFiles != static_cast<std::uint64_t>(static_cast<fsfilcnt_t>(-1)))
        room.freeFiles = freeFiles;
    return room;
}

std::optional<std::uint64_t> fileSystemAt(int baseFd, const std::string& folder) {
    struct stat st {};
    if (folder.empty() ? ::fstat(baseFd, &st) != 0
                       : ::fstatat(baseFd, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

bool mountsBelow(int folderFd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path);
    std::ifstream mounts("/proc/self/mountinfo");
    if (length <= 0 || path[0] != '/' || !mounts)
        return true;
    std::string below(path, static_cast<std::size_t>(length));
    if (below.back() != '/')
        below += '/';
    for (std::string line; std::getline(mounts, line);) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
        std::istringstream fields(line);
        std::string skipped, point;
        fields >> skipped >> skipped >> skipped >> skipped >> point;
        if (unescaped(point).starts_with(below))
            return true;
    }
    return false;
}

} // namespace korvane::archive
