#include "archive/safe_output.h"

#include "archive/entry_failure.h"
#include "support/os_message.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::archive {

namespace {

// Folders kept open per output: entries come folder by folder.
constexpr std::size_t kOpenFolders = 64;

int openSegment(int parentFd, const std::string& part) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parentFd, part.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parentFd, part.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parentFd, part.c_str(), kFlags);
    }
    return fd;
}

} // namespace

void failWrite(int errorNumber) {
    failEntry("cannot be written: " + osMessage(errorNumber));
}

void dropWriteBits(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::fchmod(fd, st.st_mode & 0555) != 0)
        failWrite(errno);
}

int SafeOutput::openFolder(const std::string& folder) {
    if (folder.empty())
        return m_baseFd;
    if (const auto it = m_folders.find(folder); it != m_folders.end())
        return it->second;
    if (m_folders.size() >= kOpenFolders)
        closeFolders();
    int fd = m_baseFd;
    std::size_t start = 0;
    while (start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const int next = openSegment(fd, folder.substr(start, end - start));
        const int errorNumber = errno;
        if (fd != m_baseFd)
            ::close(fd);
        if (next < 0) {
            if (errorNumber == ELOOP || errorNumber == ENOTDIR || errorNumber == EEXIST)
                failEntry(isLink(folder.substr(0, end))
                              ? "a symbolic link is in its path"
                              : "cannot be written: a file is in the way of its folder");
            failWrite(errorNumber);
        }
        fd = next;
        start = end + 1;
    }
    m_folders.emplace(folder, fd);
    return fd;
}

void SafeOutput::writeFile(int folderFd, const std::string& leaf, const FileAttributes& attributes,
                           const std::function<void(int fd)>& fill) {
    std::string temporary;
    int fd = createTemporary(folderFd, attributes.mode, temporary);
    try {
        fill(fd);
        if (attributes.mode != 0 && ::fchmod(fd, attributes.mode) != 0)
            failWrite(errno);
        if (attributes.readOnly)
            dropWriteBits(fd);
        const timespec times[2] = {{attributes.modified, 0}, {attributes.modified, 0}};
        ::futimens(fd, times);
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0)
            failWrite(errno);
        if (::renameat(folderFd, temporary.c_str(), folderFd, leaf.c_str()) != 0)
            failWrite(errno);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(folderFd, temporary.c_str(), 0);
        throw;
    }
}

int SafeOutput::createTemporary(int folderFd, mode_t mode, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = ".korvane-" + std::to_string(::getpid()) + "-" + std::to_string(m_number) + "-" +
               std::to_string(m_tempCounter++) + ".tmp";
        // Private until its own mode is set, when the entry has one.
        const int fd =
            ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode != 0 ? 0600 : 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST || attempt == 10)
            failWrite(errno);
    }
}

bool SafeOutput::isLink(const std::string& relative) const {
    struct stat st {};
    return ::fstatat(m_baseFd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

void SafeOutput::closeFolders() {
    for (const auto& [name, fd] : m_folders)
        ::close(fd);
    m_folders.clear();
}

} // namespace korvane::archive
