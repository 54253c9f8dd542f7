// The program's own files on POSIX: a file is known by its device and inode, and by its name
// folded where the folder folds case.
#include "support/own_files.h"

#include "support/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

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

namespace {

std::string otherCase(const std::string& name) {
    std::string other = name;
    for (char& c : other) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return other;
}

} // namespace

bool ProtectedFiles::covers(std::intptr_t folder, const std::string& leaf, bool foldsCase) const {
    return covers(folder, leaf, false, foldsCase);
}

// followLink: false where a link at the destination is replaced, true where it is written
// through.
bool ProtectedFiles::covers(std::intptr_t folderFd, const std::string& leaf, bool followLink,
                            bool foldsCase) const {
    if (m_files.empty())
        return false;
    const int fd = static_cast<int>(folderFd);
    struct stat st {};
    const bool folderKnown = ::fstat(fd, &st) == 0;
    const Identity folder{st.st_dev, st.st_ino};
    const bool exists = ::fstatat(fd, leaf.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    const Identity file{st.st_dev, st.st_ino};
    // Whether the folder folds case, asked only for a name that differs from ours in case
    // alone: one of our files there, looked up in another case, is found.
    auto folds = [&] {
        if (foldsCase)
            return true;
        for (const auto& own : m_files) {
            const std::string other = otherCase(own.leaf);
            if (own.exists && own.folderKnown && own.folder == folder && other != own.leaf &&
                ::fstatat(fd, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return true;
        }
        return false;
    };
    const std::string folded = foldedName(leaf);
    for (const auto& own : m_files) {
        if (folderKnown && own.folderKnown && own.folder == folder &&
            (own.leaf == leaf || (foldedName(own.leaf) == folded && folds())))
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
    const bool covered = covers(folderFd, full.substr(cut + 1), true, false);
    ::close(folderFd);
    return covered;
}

} // namespace korvane
