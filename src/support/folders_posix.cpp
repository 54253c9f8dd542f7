// Paths and folders on POSIX.
#include "support/folders.h"

#include "support/dot_segments.h"
#include "support/error.h"
#include "support/os_message.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane {

std::string fullPath(const std::string& path) {
    std::string joined = path;
    if (joined.empty() || joined.front() != '/') {
        const std::string folder = currentFolder();
        // Without any path for the current folder, folding "." into "/" would put the file in
        // the root folder, so the name stays relative and opening it fails as it should.
        if (!folder.starts_with('/'))
            return path;
        joined = folder + "/" + joined;
    }
    std::string result;
    for (const auto& part : foldDotSegments(joined, DotSegments::dropped).segments)
        result += "/" + part;
    if (result.empty() || (!path.empty() && path.back() == '/'))
        result += "/";
    return result;
}

bool isPathSeparator(char c) {
    return c == '/';
}

std::string withTrailingSeparator(std::string folder) {
    if (!folder.ends_with('/'))
        folder += '/';
    return folder;
}

std::string executablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string programFolder() {
    const std::string exe = executablePath();
    if (exe.empty())
        return currentFolder() + "/";
    return exe.substr(0, exe.rfind('/') + 1);
}

namespace {

// The path the kernel still keeps for a removed current folder, without its " (deleted)" mark;
// empty when it keeps none.
std::string removedCurrentFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/cwd", buffer.data(), buffer.size() - 1);
    constexpr std::string_view kMark = " (deleted)";
    const std::string_view link(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!link.starts_with('/') || !link.ends_with(kMark))
        return {};
    return std::string(link.substr(0, link.size() - kMark.size()));
}

// The folder the program was started in, as the system keeps it: with no link on its path.
std::string startFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) != nullptr)
        return buffer.data();
    const std::string removed = removedCurrentFolder();
    return removed.empty() ? "." : removed;
}

// Whether the path, which had no link on it when it was taken, can be walked from the root
// without one: 0, or the error; ELOOP where a link was put in the place of one of its folders.
int walkWithoutLinks(const std::string& path) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open("/", kFlags);
    for (std::size_t start = 1; fd >= 0 && start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        const int next = part.empty() ? ::dup(fd) : ::openat(fd, part.c_str(), kFlags);
        int errorNumber = errno;
        struct stat st {};
        if (next < 0 && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            errorNumber = ELOOP;
        ::close(fd);
        if (next < 0)
            return errorNumber;
        fd = next;
        start = end + 1;
    }
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// The current folder is a path the program holds, never the process's working folder, so
// nothing keeps a folder (a card) busy after an extraction into it.
std::mutex g_currentLock;
std::optional<std::string> g_current;

} // namespace

std::string currentFolder() {
    std::string folder;
    {
        std::lock_guard lock(g_currentLock);
        if (!g_current)
            g_current = startFolder();
        folder = *g_current;
    }
    // Removed, it is still named, and a folder made again under its path is the current one.
    // A link in its place leads elsewhere: the files would land there, so nothing goes on.
    if (folder.starts_with('/') && walkWithoutLinks(folder) == ELOOP)
        throw FileError(pathError("open", "folder", folder, osMessage(ELOOP)));
    return folder;
}

void setCurrentFolder(const std::string& folder) {
    // As chdir(2) would enter it: a folder that is there and may be searched, known from then on
    // by its path without links, as the system would give it back.
    std::vector<char> buffer(PATH_MAX + 1);
    if (::realpath(fullPath(folder).c_str(), buffer.data()) == nullptr)
        throw FileError(osMessage(errno));
    struct stat st {};
    if (::stat(buffer.data(), &st) != 0)
        throw FileError(osMessage(errno));
    if (!S_ISDIR(st.st_mode))
        throw FileError(osMessage(ENOTDIR));
    if (::access(buffer.data(), X_OK) != 0)
        throw FileError(osMessage(errno));
    std::lock_guard lock(g_currentLock);
    g_current = buffer.data();
}

} // namespace korvane
