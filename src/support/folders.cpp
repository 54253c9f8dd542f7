#include "support/folders.h"

#include "support/dot_segments.h"
#include "support/error.h"
#include "support/os_message.h"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace korvane {

std::string fullPath(const std::string& path) {
    std::string joined = path;
    if (joined.empty() || joined.front() != '/') {
        const std::string folder = currentFolder();
        // A removed current folder has no path; folding "." into "/" would put the file in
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

std::string programFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return currentFolder() + "/";
    std::string exe(buffer.data(), static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string currentFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return ".";
    return buffer.data();
}

void setCurrentFolder(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0)
        throw FileError(osMessage(errno));
}

} // namespace korvane
