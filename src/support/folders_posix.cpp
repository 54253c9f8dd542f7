// Paths and folders on POSIX.
#include "support/folders.h"

#include "support/dot_segments.h"
#include "support/error.h"
#include "support/os_message.h"

#include <cerrno>
#include <climits>
#include <string_view>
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
    if (::chdir(removed.c_str()) == 0 && ::getcwd(buffer.data(), buffer.size()) != nullptr)
        return buffer.data();
    return removed;
}

void setCurrentFolder(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0)
        throw FileError(osMessage(errno));
}

} // namespace korvane
