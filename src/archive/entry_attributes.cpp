#include "archive/entry_attributes.h"

#include "archive/zip_format.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::archive {

namespace {

std::time_t entryTime(const CentralEntry& entry) {
    // The extended timestamp holds UTC seconds; the DOS fields hold local time.
    const std::string_view stamp = findExtraField(entry.extra, extra_id::kExtendedTimestamp);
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

// A kernel FAT mount takes no mode but a read-only bit (EPERM), FUSE ones often none at all
// (ENOSYS).
void applyMode(int fd, const FileAttributes& attributes) {
    if (attributes.mode != 0 && ::fchmod(fd, attributes.mode) == 0)
        return;
    // Without a mode, or with one refused that has no write bits: at least read-only, which
    // FAT holds as its read-only bit.
    const bool readOnly =
        attributes.mode != 0 ? (attributes.mode & 0222) == 0 : attributes.readOnly;
    struct stat st {};
    if (readOnly && ::fstat(fd, &st) == 0)
        ::fchmod(fd, st.st_mode & 0555);
}

} // namespace

FileAttributes entryAttributes(const CentralEntry& entry) {
    FileAttributes attributes;
    attributes.modified = entryTime(entry);
    if (entry.host() == HostId::Unix || entry.host() == HostId::MacOsX)
        attributes.mode = static_cast<mode_t>((entry.externalAttributes >> 16) & 0777);
    attributes.readOnly = attributes.mode == 0 && (entry.externalAttributes & 0x01) != 0;
    return attributes;
}

void applyAttributes(int fd, const FileAttributes& attributes) {
    // The time last: setting the read-only bit may write a time of its own (wine's emulation
    // of it does).
    applyMode(fd, attributes);
    const timespec times[2] = {{attributes.modified, 0}, {attributes.modified, 0}};
    ::futimens(fd, times);
}

void finishFolders(int baseFd, std::vector<FolderEntry> folders) {
    std::sort(folders.begin(), folders.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return a.folder != b.folder ? a.folder > b.folder : a.index < b.index;
    });
    for (const auto& entry : folders) {
        const int fd =
            ::openat(baseFd, entry.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        applyAttributes(fd, entry.attributes);
        ::close(fd);
    }
}

} // namespace korvane::archive
