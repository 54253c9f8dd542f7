// Paths and folders on POSIX.
#include "support/folders.h"

#include "support/dot_segments.h"
#include "support/error.h"
#include "support/os_message.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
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

// Enters the folder at path again, one folder at a time from the root, through no symbolic
// link: the kernel keeps the path as it was, with no link on it, so a link met now was put in
// the place of one of its folders. 0, or the error; ELOOP for a link.
int enterWithoutLinks(const std::string& path) {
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
    const int entered = ::fchdir(fd) == 0 ? 0 : errno;
    ::close(fd);
    return entered;
}

} // namespace

std::string currentFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) != nullptr)
        return buffer.data();
    // The folder was removed (an extraction folder deleted after a download, say). A folder
    // made again under its path is entered afresh; otherwise its path still names it in
    // messages, and files there fail to open.
    const std::string removed = removedCurrentFolder();
    if (removed.empty())
        return ".";
    const int entered = enterWithoutLinks(removed);
    // A link in its place leads elsewhere: the files would land there, so nothing goes on.
    if (entered == ELOOP)
        throw FileError(pathError("open", "folder", removed, osMessage(ELOOP)));
    if (entered == 0 && ::getcwd(buffer.data(), buffer.size()) != nullptr)
        return buffer.data();
    return removed;
}

void setCurrentFolder(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0)
        throw FileError(osMessage(errno));
}

} // namespace korvane
