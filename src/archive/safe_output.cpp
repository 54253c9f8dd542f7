#include "archive/safe_output.h"

#include "archive/entry_failure.h"
#include "support/os_message.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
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

constexpr const char* kTemporaryPrefix = ".korvane-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr char kProbeMark = ':';
// The number in the names of the probe's files; workers count from 0 up to 63.
constexpr unsigned kProbeNumber = 64;
// The largest file FAT holds.
constexpr std::uint64_t kFatMaxSize = 0xffffffffu;

std::string temporaryName(pid_t pid, unsigned number, std::uint64_t counter) {
    return kTemporaryPrefix + std::to_string(pid) + "-" + std::to_string(number) + "-" +
           std::to_string(counter) + kTemporarySuffix;
}

// The process that made a temporary file of ours, by its name; 0 for any other name.
pid_t temporaryOwner(const char* name) {
    const std::size_t prefix = std::strlen(kTemporaryPrefix);
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0)
        return 0;
    const char* p = name + prefix;
    long long pid = 0;
    for (int number = 0; number < 3; ++number) {
        const char* start = p;
        long long value = 0;
        while (*p >= '0' && *p <= '9' && p - start < 19)
            value = value * 10 + (*p++ - '0');
        if (p == start)
            return 0;
        if (number == 0)
            pid = value;
        if (number < 2 && *p++ != '-')
            return 0;
    }
    if (*p == kProbeMark) // the probe for names FAT refuses
        ++p;
    if (std::strcmp(p, kTemporarySuffix) != 0 || pid <= 0 || pid > INT32_MAX)
        return 0;
    return static_cast<pid_t>(pid);
}

// Removes the temporary files an extraction that was killed left in the folder. A process of
// that number that still runs, ours or any other, keeps its files.
void sweepStaleTemporaries(int folderFd) {
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return;
    }
    while (const dirent* item = ::readdir(folder)) {
        const pid_t owner = temporaryOwner(item->d_name);
        if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        if (::fstatat(folderFd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(folderFd, item->d_name, 0);
    }
    ::closedir(folder);
}

// A file without a name in the folder, gone with its last descriptor, also when the process
// is killed. Read as well: a large entry decoded in two parts reads back what it wrote.
int openUnnamed(int folderFd, mode_t mode) {
    return ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// Gives a file without a name one: by its descriptor where the system lets us (root, or
// Linux 6.10 on for a file we opened), else by its name under /proc, which needs no privilege
// but costs a path lookup. Fails with EEXIST when something stands there.
int linkUnnamed(int fd, int folderFd, const char* name, bool byDescriptor) {
    if (byDescriptor)
        return ::linkat(fd, "", folderFd, name, AT_EMPTY_PATH);
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, folderFd, name, AT_SYMLINK_FOLLOW);
}

} // namespace

SafeOutput::SafeOutput(int baseFd, unsigned number, SweptFolders& swept, const NameRules& rules)
    : m_baseFd(baseFd), m_number(number), m_pid(::getpid()), m_swept(swept),
      m_unnamedFiles(rules.unnamedFiles), m_linkByDescriptor(rules.linkByDescriptor) {}

void failWrite(int errorNumber) {
    failEntry("cannot be written: " + errnoMessage(errorNumber));
}

// A kernel FAT mount takes no mode but a read-only bit (EPERM), FUSE ones often none at all
// (ENOSYS): what the file system refuses is left as it is, the data being what counts.
void applyMode(int fd, const SafeOutput::FileAttributes& attributes) {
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

void checkFileSize(int fd, std::uint64_t size) {
    if (size <= kFatMaxSize)
        return;
    // Seeking past the largest size the file system takes fails, and writes nothing.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (size > static_cast<std::uint64_t>(INT64_MAX) ||
        ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0)
        failWrite(EFBIG);
    ::lseek(fd, at, SEEK_SET);
}

void checkWrittenSize(int fd, std::uint64_t size) {
    // A FUSE FAT may start again from 0 past 4 GiB instead of refusing.
    struct stat st {};
    if (size > kFatMaxSize &&
        (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size))
        failWrite(EFBIG);
}

int writeErrorAt(int fd, std::size_t length, int errorNumber) {
    if (errorNumber != EPERM && errorNumber != EINVAL)
        return errorNumber;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 && static_cast<std::uint64_t>(at) + length > kFatMaxSize ? EFBIG : errorNumber;
}

NameRules probeNameRules(int folderFd) {
    NameRules rules;
    const pid_t pid = ::getpid();
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const std::string name = temporaryName(pid, kProbeNumber, 0);
    const int fd = ::openat(folderFd, name.c_str(), kFlags, 0600);
    if (fd < 0)
        return rules;
    ::close(fd);
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct stat st {};
    rules.foldsCase = ::fstatat(folderFd, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(folderFd, name.c_str(), 0);

    std::string marked = temporaryName(pid, kProbeNumber, 1);
    marked.insert(marked.size() - std::strlen(kTemporarySuffix), 1, kProbeMark);
    const int markedFd = ::openat(folderFd, marked.c_str(), kFlags, 0600);
    if (markedFd >= 0) {
        ::close(markedFd);
        ::unlinkat(folderFd, marked.c_str(), 0);
    } else {
        rules.fatNames = errno == EINVAL || errno == EPERM || errno == EILSEQ;
    }

    const std::string linked = temporaryName(pid, kProbeNumber, 2);
    for (const bool byDescriptor : {true, false}) {
        const int unnamed = openUnnamed(folderFd, 0600);
        if (unnamed < 0)
            break;
        const bool named = linkUnnamed(unnamed, folderFd, linked.c_str(), byDescriptor) == 0;
        ::close(unnamed);
        if (named) {
            ::unlinkat(folderFd, linked.c_str(), 0);
            rules.unnamedFiles = true;
            rules.linkByDescriptor = byDescriptor;
            break;
        }
    }
    return rules;
}

std::string fatNameProblem(const std::string& folder, const std::string& leaf) {
    static constexpr std::string_view kRefused = "\"*:<>?|";
    auto problem = [](std::string_view name) -> std::string {
        for (std::size_t start = 0; start <= name.size();) {
            const std::size_t end = std::min(name.find('/', start), name.size());
            const std::string_view segment = name.substr(start, end - start);
            if (const auto at = segment.find_first_of(kRefused); at != std::string_view::npos)
                return "cannot be written: this file system allows no \"" +
                       std::string(1, segment[at]) + "\" in a name";
            if (segment.ends_with('.'))
                return "cannot be written: this file system allows no name ending in a dot";
            if (segment.ends_with(' '))
                return "cannot be written: this file system allows no name ending in a blank";
            start = end + 1;
        }
        return {};
    };
    std::string found = problem(folder);
    return found.empty() ? problem(leaf) : found;
}

void sweepFolder(int folderFd, SweptFolders& swept) {
    if (swept.claim({}))
        sweepStaleTemporaries(folderFd);
}

int SafeOutput::openFolder(const std::string& folder) {
    if (folder.empty()) {
        if (m_swept.claim(folder))
            sweepStaleTemporaries(m_baseFd);
        return m_baseFd;
    }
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
    if (m_swept.claim(folder))
        sweepStaleTemporaries(fd);
    return fd;
}

void SafeOutput::writeFile(int folderFd, const std::string& leaf, const FileAttributes& attributes,
                           const std::function<void(int fd)>& fill) {
    // Private from the start when the entry has a mode of its own, set once the file is
    // whole: a file system that refuses it leaves the file private, never open to all.
    const mode_t createMode = attributes.mode != 0 ? 0600 : 0666;
    std::string temporary;
    int fd = m_unnamedFiles ? openUnnamed(folderFd, createMode) : -1;
    // A folder on a file system without such files (one mounted below the base folder): a
    // temporary name.
    if (fd < 0)
        fd = createTemporary(folderFd, createMode, temporary);
    bool named = false; // linked under its own name
    try {
        fill(fd);
        applyMode(fd, attributes);
        const timespec times[2] = {{attributes.modified, 0}, {attributes.modified, 0}};
        ::futimens(fd, times);
        if (temporary.empty()) {
            // linkat never replaces: what stands there, a link included, is renamed over.
            if (linkUnnamed(fd, folderFd, leaf.c_str(), m_linkByDescriptor) == 0)
                named = true;
            else if (errno == EEXIST)
                nameTemporary(fd, folderFd, temporary);
            else
                failWrite(errno);
        }
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0)
            failWrite(errno);
        if (!named) {
            if (::renameat(folderFd, temporary.c_str(), folderFd, leaf.c_str()) != 0)
                failWrite(errno);
            temporary.clear();
            // fusefat gives a renamed file the time of the rename.
            ::utimensat(folderFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        if (named)
            ::unlinkat(folderFd, leaf.c_str(), 0);
        else if (!temporary.empty())
            ::unlinkat(folderFd, temporary.c_str(), 0);
        throw;
    }
}

int SafeOutput::createTemporary(int folderFd, mode_t createMode, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = temporaryName(m_pid, m_number, m_tempCounter++);
        const int fd = ::openat(folderFd, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST || attempt == 10)
            failWrite(errno);
    }
}

void SafeOutput::nameTemporary(int fd, int folderFd, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = temporaryName(m_pid, m_number, m_tempCounter++);
        if (linkUnnamed(fd, folderFd, name.c_str(), m_linkByDescriptor) == 0)
            return;
        const int errorNumber = errno;
        name.clear(); // someone else's, or none
        if (errorNumber != EEXIST || attempt == 10)
            failWrite(errorNumber);
    }
}

int SafeOutput::openAside(int folderFd) {
    const int fd = openUnnamed(folderFd, 0600);
    if (fd >= 0)
        return fd;
    try {
        std::string name;
        const int named = createTemporary(folderFd, 0600, name);
        ::unlinkat(folderFd, name.c_str(), 0);
        return named;
    } catch (const EntryFailed&) {
        return -1;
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
