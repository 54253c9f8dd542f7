/*
 * Checks and removes an entry's file under a base folder opened once. Each folder is opened one
 * segment at a time with O_NOFOLLOW, so a symbolic link anywhere on the path makes the open fail
 * and counts as Changed. openFolder keeps the last folder it opened in a one-entry cache that
 * check, removeIfWhole and isProtected share; removeFolderIfEmpty drops it before and after its
 * removal. A file is Whole only when it is a regular file whose size and CRC-32 both match the
 * entry.
 */
#include "archive/package_tree.h"

#include "inflate/inflater.h"
#include "support/os_message.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::archive {

namespace {

// 1 << 20 = 1,048,576 bytes per read, held on the heap by compare.
constexpr std::size_t kReadBlock = 1 << 20;

// Something other than what was asked for stands there, or nothing.
FileCheck whatStands(int folderFd, const char* name) {
    // Does not follow a link, so a link or a file of another kind in the way is Changed; a failed
    // lookup is Missing.
    struct stat st {};
    return ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? FileCheck::Changed
                                                                    : FileCheck::Missing;
}

// Retried on EINTR. With O_NOFOLLOW, a link as the last segment fails to open instead of being
// followed.
int openBelow(int folderFd, const std::string& name, int flags) {
    int fd;
    do
        fd = ::openat(folderFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The size is checked first, so a file of another size is never read. The total is checked again
// after reading because the file may grow or shrink while it is read.
FileCheck compare(int fd, const PackageEntry& entry) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.size)
        return FileCheck::Changed;
    const auto crc32 = inflate::crc32For(inflate::kBuildInflateBackend);
    const auto buffer = std::make_unique<unsigned char[]>(kReadBlock);
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    for (;;) {
        const auto got = ::read(fd, buffer.get(), kReadBlock);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FileCheck::Changed;
        if (got == 0)
            break;
        crc = crc32(crc, buffer.get(), static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    return total == entry.size && crc == entry.crc32 ? FileCheck::Whole : FileCheck::Changed;
}

// "a/b/c" gives parent "a/b" and leaf "c"; "a" gives parent "" and leaf "a".
std::string parentOf(const std::string& folder, std::string& leaf) {
    const auto cut = folder.rfind('/');
    leaf = cut == std::string::npos ? folder : folder.substr(cut + 1);
    return cut == std::string::npos ? std::string() : folder.substr(0, cut);
}

} // namespace

PackageTree::PackageTree(const std::string& baseFolder, ProtectedFiles own)
    : m_own(std::move(own)) {
    // When this open fails, m_baseFd stays -1, and openFolder then returns -1 with Missing for
    // every entry.
    m_baseFd = ::open(baseFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

PackageTree::~PackageTree() {
    closeCached();
    if (m_baseFd >= 0)
        ::close(m_baseFd);
}

void PackageTree::closeCached() {
    if (m_cachedFd >= 0 && m_cachedFd != m_baseFd)
        ::close(m_cachedFd);
    m_cachedFd = -1;
    m_cachedFolder.clear();
}

int PackageTree::openFolder(const std::string& folder, FileCheck& check) {
    check = FileCheck::Missing;
    if (m_baseFd < 0)
        return -1;
    if (folder.empty())
        return m_baseFd;
    if (m_cachedFd >= 0 && folder == m_cachedFolder)
        return m_cachedFd;
    closeCached();
    int fd = m_baseFd;
    // For "a/b", opens "a" and then "b"; start becomes size + 1, which ends the loop. Each folder
    // in between is closed once its child is open; the base folder is never closed.
    for (std::size_t start = 0; start <= folder.size();) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        const std::string segment = folder.substr(start, end - start);
        const int next = openBelow(fd, segment, O_RDONLY | O_DIRECTORY);
        if (next < 0)
            check = errno == ENOENT ? FileCheck::Missing : whatStands(fd, segment.c_str());
        if (fd != m_baseFd)
            ::close(fd);
        if (next < 0)
            return -1;
        fd = next;
        start = end + 1;
    }
    m_cachedFolder = folder;
    m_cachedFd = fd;
    return fd;
}

FileCheck PackageTree::check(const PackageEntry& entry) {
    FileCheck result;
    const int folderFd = openFolder(entry.folder, result);
    // A folder entry is Whole as soon as its folder opens.
    if (folderFd < 0 || entry.isFolder())
        return folderFd < 0 ? result : FileCheck::Whole;
    // Not blocking: a FIFO in a file's place must not hold the check up.
    const int fd = openBelow(folderFd, entry.leaf, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? FileCheck::Missing : whatStands(folderFd, entry.leaf.c_str());
    result = compare(fd, entry);
    ::close(fd);
    return result;
}

FileCheck PackageTree::removeIfWhole(const PackageEntry& entry) {
    m_removeError.clear();
    if (entry.isFolder())
        return FileCheck::Whole;
    const FileCheck result = check(entry);
    // A protected file is reported Whole but left in place.
    if (result != FileCheck::Whole || isProtected(entry))
        return result;
    FileCheck ignored;
    // Usually a cache hit, since check just opened the same folder.
    const int folderFd = openFolder(entry.folder, ignored);
    if (folderFd >= 0 && ::unlinkat(folderFd, entry.leaf.c_str(), 0) == 0)
        return FileCheck::Whole;
    // ENOENT here means the file vanished between the check and the unlink.
    if (errno == ENOENT)
        return FileCheck::Missing;
    m_removeError = errnoMessage(errno);
    return FileCheck::Changed;
}

bool PackageTree::removeFolderIfEmpty(const std::string& folder) {
    // Windows keeps an open folder from being removed: none of ours may stay open below.
    closeCached();
    std::string leaf;
    const std::string parent = parentOf(folder, leaf);
    FileCheck ignored;
    const int parentFd = openFolder(parent, ignored);
    // An empty folder leaves the leaf empty, so the base folder itself is never removed.
    if (parentFd < 0 || leaf.empty())
        return false;
    // A folder that is not empty fails here, and the method returns false.
    const bool removed = ::unlinkat(parentFd, leaf.c_str(), AT_REMOVEDIR) == 0;
    closeCached();
    return removed;
}

bool PackageTree::isProtected(const PackageEntry& entry) {
    if (m_own.empty() || entry.isFolder())
        return false;
    FileCheck ignored;
    const int folderFd = openFolder(entry.folder, ignored);
    // m_foldsCase starts true, so until setFoldsCase is called, names are compared folded.
    return folderFd >= 0 && m_own.covers(folderFd, entry.leaf, m_foldsCase);
}

} // namespace korvane::archive
