#include "support/own_files.h"

#include "support/folders.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

// The files the portable folder holds, from the build: "/"-separated, since no name holds one.
constexpr const char* kShippedFiles = KORVANE_SHIPPED_FILES;

std::vector<std::string> shippedFiles() {
    std::vector<std::string> names;
    const std::string all = kShippedFiles;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('/', start), all.size());
        if (end > start)
            names.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace

std::vector<std::string> ownFiles(const std::string& programFolder) {
    std::vector<std::string> files;
    for (const auto& name : shippedFiles())
        files.push_back(programFolder + name);
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n > 0)
        files.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    return files;
}

ProtectedFiles::ProtectedFiles(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        const std::string full = fullPath(path);
        const auto cut = full.rfind('/');
        File file;
        file.leaf = full.substr(cut + 1);
        struct stat st {};
        if (::stat(full.substr(0, cut + 1).c_str(), &st) == 0) {
            file.folder = {st.st_dev, st.st_ino};
            file.folderKnown = true;
        }
        if (::stat(full.c_str(), &st) == 0) {
            file.file = {st.st_dev, st.st_ino};
            file.exists = true;
        }
        m_files.push_back(std::move(file));
    }
}

bool ProtectedFiles::covers(int folderFd, const std::string& leaf) const {
    return covers(folderFd, leaf, AT_SYMLINK_NOFOLLOW);
}

// statFlags: AT_SYMLINK_NOFOLLOW where a link at the destination is replaced, 0 where it is
// written through.
bool ProtectedFiles::covers(int folderFd, const std::string& leaf, int statFlags) const {
    if (m_files.empty())
        return false;
    struct stat st {};
    const bool folderKnown = ::fstat(folderFd, &st) == 0;
    const Identity folder{st.st_dev, st.st_ino};
    const bool exists = ::fstatat(folderFd, leaf.c_str(), &st, statFlags) == 0;
    const Identity file{st.st_dev, st.st_ino};
    for (const auto& own : m_files) {
        if (folderKnown && own.folderKnown && own.folder == folder && own.leaf == leaf)
            return true;
        if (exists && own.exists && own.file == file)
            return true;
    }
    return false;
}

bool ProtectedFiles::covers(const std::string& path) const {
    const std::string full = fullPath(path);
    const auto cut = full.rfind('/');
    const int folderFd =
        ::open(full.substr(0, cut + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false; // nothing can be written there either
    const bool covered = covers(folderFd, full.substr(cut + 1), 0);
    ::close(folderFd);
    return covered;
}

} // namespace korvane
