#include "archive/safe_output.h"

#include "archive/entry_reason.h"
#include "support/full_disk.h"
#include "support/process_identity.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

constexpr std::string_view kTemporaryPrefix = ".korvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr char kProbeMark = ':';
// The writer number in the names of the probe's files; workers count from 0 up to 63.
constexpr unsigned kProbeNumber = 64;
// Names tried before a folder whose every name is taken counts as one that takes no file.
constexpr int kNameAttempts = 16;
// The largest file FAT holds.
constexpr std::uint64_t kFatMaxSize = 0xffffffffu;

void appendHex(std::string& out, std::uint64_t value) {
    char digits[17];
    const int n =
        std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(value));
    out.append(digits, static_cast<std::size_t>(n));
    out += '-';
}

// The check value: a name of this form that no run of ours made (typed by a user, shipped
// in an archive) fails it.
std::uint32_t checkOf(std::string_view named) {
    return static_cast<std::uint32_t>(detail::digest(named.data(), named.size()));
}

std::string withCheck(std::string named) {
    char check[9];
    std::snprintf(check, sizeof check, "%08x", checkOf(named));
    return named + check + std::string(kTemporarySuffix);
}

// Reads one field of lowercase hexadecimal digits and the "-" after it.
bool readHex(std::string_view& text, std::uint64_t& value) {
    value = 0;
    std::size_t n = 0;
    for (; n < text.size() && n < 17 && text[n] != '-'; ++n) {
        const char c = text[n];
        if (n == 16 || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
        value = value << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (n == 0 || n == text.size())
        return false;
    text.remove_prefix(n + 1);
    return true;
}

std::optional<ProcessIdentity> ownerByName(std::string_view name) {
    const std::string_view whole = name;
    if (!name.starts_with(kTemporaryPrefix))
        return std::nullopt;
    name.remove_prefix(kTemporaryPrefix.size());
    ProcessIdentity owner;
    std::uint64_t ignored = 0;
    for (std::uint64_t* field : {&owner.machine, &owner.boot, &owner.space, &owner.number,
                                 &owner.started, &ignored, &ignored, &ignored}) {
        if (!readHex(name, *field))
            return std::nullopt;
    }
    const std::size_t checked = whole.size() - name.size();
    if (name.size() < 8)
        return std::nullopt;
    std::string_view rest = name.substr(8);
    if (rest.starts_with(kProbeMark)) // the probe for names FAT refuses
        rest.remove_prefix(1);
    char check[9];
    std::snprintf(check, sizeof check, "%08x", checkOf(whole.substr(0, checked)));
    if (rest != kTemporarySuffix || name.substr(0, 8) != check)
        return std::nullopt;
    return owner;
}

std::uint64_t runToken() {
    static const std::uint64_t token = randomBits();
    return token;
}

// What the names of one writer's temporary files start with: who made them, the run's token
// and the writer's number.
std::string temporaryPrefix(const ProcessIdentity& owner, std::uint64_t token, unsigned writer) {
    std::string prefix(kTemporaryPrefix);
    for (const std::uint64_t field : {owner.machine, owner.boot, owner.space, owner.number,
                                      owner.started, token, std::uint64_t{writer}})
        appendHex(prefix, field);
    return prefix;
}

std::string temporaryPrefix(unsigned writer) {
    return temporaryPrefix(currentProcess(), runToken(), writer);
}

std::string temporaryName(const std::string& prefix, std::uint64_t count) {
    std::string named = prefix;
    appendHex(named, count);
    return withCheck(std::move(named));
}

// Removes the temporary files an extraction that was killed left in the folder: only those
// our name proves ours, of a process that is provably gone. A file of another PID namespace,
// wine prefix or machine stays, as does the older form ".korvane-PID-N-N.tmp", which proves
// nothing.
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
        const auto owner = ownerByName(item->d_name);
        if (!owner || fateOf(*owner) != ProcessFate::Gone)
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
    : m_baseFd(baseFd), m_prefix(temporaryPrefix(number)), m_swept(swept),
      m_unnamedFiles(rules.unnamedFiles), m_linkByDescriptor(rules.linkByDescriptor) {}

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
    if (at >= 0 && static_cast<std::uint64_t>(at) + length > kFatMaxSize)
        return EFBIG;
    return fullDiskError(fd, errorNumber);
}

namespace {

// Makes a file of ours under a name no one can foresee, another one while the name is taken:
// a file planted under the name the probe would take does not stop it. -1 and errno when the
// folder takes none.
int createProbeFile(int folderFd, bool marked, std::string& name) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const std::string prefix = temporaryPrefix(kProbeNumber);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = temporaryName(prefix, randomBits());
        if (marked)
            name.insert(name.size() - kTemporarySuffix.size(), 1, kProbeMark);
        const int fd = ::openat(folderFd, name.c_str(), kFlags, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool foldsCase(int folderFd, const std::string& name) {
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct stat st {};
    // A lookup that fails for another reason than a missing name tells nothing: folded, the
    // stricter rule.
    return ::fstatat(folderFd, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Where a name with ":" cannot be made, or it is not known why: FAT's rules, the stricter.
bool fatNames(int folderFd) {
    std::string marked;
    const int fd = createProbeFile(folderFd, true, marked);
    if (fd < 0)
        return true;
    ::close(fd);
    ::unlinkat(folderFd, marked.c_str(), 0);
    return false;
}

void probeUnnamedFiles(int folderFd, NameRules& rules) {
    const std::string prefix = temporaryPrefix(kProbeNumber);
    for (const bool byDescriptor : {true, false}) {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const int unnamed = openUnnamed(folderFd, 0600);
            if (unnamed < 0)
                return;
            const std::string linked = temporaryName(prefix, randomBits());
            const bool named = linkUnnamed(unnamed, folderFd, linked.c_str(), byDescriptor) == 0;
            const int errorNumber = errno;
            ::close(unnamed);
            if (named) {
                ::unlinkat(folderFd, linked.c_str(), 0);
                rules.unnamedFiles = true;
                rules.linkByDescriptor = byDescriptor;
                return;
            }
            if (errorNumber != EEXIST)
                break;
        }
    }
}

} // namespace

NameRules probeNameRules(int folderFd) {
    NameRules rules;
    std::string name;
    const int fd = createProbeFile(folderFd, false, name);
    if (fd < 0) {
        // Nothing known: the stricter rules, so that a name FAT refuses is refused with its
        // reason, and names that may be one are kept in order.
        rules.foldsCase = true;
        rules.fatNames = true;
        return rules;
    }
    ::close(fd);
    rules.foldsCase = foldsCase(folderFd, name);
    ::unlinkat(folderFd, name.c_str(), 0);
    rules.fatNames = fatNames(folderFd);
    probeUnnamedFiles(folderFd, rules);
    return rules;
}

std::optional<EntryProblem> fatNameProblem(const std::string& folder, const std::string& leaf) {
    static constexpr std::string_view kRefused = "\"*:<>?|";
    auto problem = [](std::string_view name) -> std::optional<EntryProblem> {
        for (std::size_t start = 0; start <= name.size();) {
            const std::size_t end = std::min(name.find('/', start), name.size());
            const std::string_view segment = name.substr(start, end - start);
            if (const auto at = segment.find_first_of(kRefused); at != std::string_view::npos)
                return EntryProblem{EntryReason::RefusedCharacter, segment[at]};
            if (segment.ends_with('.'))
                return EntryProblem{EntryReason::EndsInDot};
            if (segment.ends_with(' '))
                return EntryProblem{EntryReason::EndsInBlank};
            start = end + 1;
        }
        return std::nullopt;
    };
    const auto found = problem(folder);
    return found ? found : problem(leaf);
}

std::string temporaryFileName(const ProcessIdentity& owner, std::uint64_t token, unsigned writer,
                              std::uint64_t count) {
    return temporaryName(temporaryPrefix(owner, token, writer), count);
}

std::optional<ProcessIdentity> temporaryOwner(std::string_view name) {
    return ownerByName(name);
}

bool isTemporaryName(std::string_view leaf) {
    auto sameLetters = [](std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
        });
    };
    return leaf.size() >= kTemporaryPrefix.size() + kTemporarySuffix.size() &&
           sameLetters(leaf.substr(0, kTemporaryPrefix.size()), kTemporaryPrefix) &&
           sameLetters(leaf.substr(leaf.size() - kTemporarySuffix.size()), kTemporarySuffix);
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
        const int errorNumber = next < 0 ? fullDiskError(fd, errno) : 0;
        if (fd != m_baseFd)
            ::close(fd);
        if (next < 0) {
            if (errorNumber == ELOOP || errorNumber == ENOTDIR || errorNumber == EEXIST)
                failEntry(isLink(folder.substr(0, end)) ? EntryReason::LinkInPath
                                                        : EntryReason::FileInTheWay);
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
        applyAttributes(fd, attributes);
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
            const timespec times[2] = {{attributes.modified, 0}, {attributes.modified, 0}};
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
        name = temporaryName(m_prefix, m_tempCounter++);
        const int fd = ::openat(folderFd, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST || attempt == kNameAttempts)
            failWrite(fullDiskError(folderFd, errno));
        // Taken: planted, perhaps, by one who saw our names; the next is not to be foreseen.
        m_tempCounter = randomBits();
    }
}

void SafeOutput::nameTemporary(int fd, int folderFd, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = temporaryName(m_prefix, m_tempCounter++);
        if (linkUnnamed(fd, folderFd, name.c_str(), m_linkByDescriptor) == 0)
            return;
        const int errorNumber = errno;
        name.clear(); // someone else's, or none
        if (errorNumber != EEXIST || attempt == kNameAttempts)
            failWrite(errorNumber);
        m_tempCounter = randomBits();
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
    } catch (const EntryError&) {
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
