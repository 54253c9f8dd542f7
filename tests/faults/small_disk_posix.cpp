// The small disks and read-only folders on Linux.
#include "small_disk.h"

#include <csignal>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace korvane::test {

namespace {

// Mounts made from here on stay inside this process; false where we may not mount.
bool privateMounts() {
    // The lambda runs once per process, so the first answer is cached and a failed unshare is
    // never retried. Making "/" recursively private keeps every later mount inside the new mount
    // namespace instead of propagating back out.
    static const bool done = [] {
        return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return done;
}

// Returns false without trying to mount whenever privateMounts() is false, so each caller falls
// back to its non-mount form.
bool mountTmpfs(const std::string& path, const std::string& options, unsigned long flags) {
    return privateMounts() && ::mount("tmpfs", path.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + path);
}

} // namespace

bool SmallDisk::ofItsOwn() {
    return privateMounts();
}

std::string SmallDisk::unavailable() {
    return {}; // the file-size limit stands in where no tmpfs can be mounted
}

std::string SmallDisk::noneOfItsOwn() {
    return ofItsOwn() ? "" : "needs a disk of its own (root, for a tmpfs)";
}

SmallDisk::SmallDisk(const std::string& path, std::int64_t bytes, std::int64_t files)
    : m_path(path) {
    // mkdir fails, and this throws, if the folder already exists.
    makeFolder(path);
    // For example, bytes 65536 and files 100 give "size=65536,nr_inodes=100"; files 0 leaves out
    // nr_inodes and keeps tmpfs's default.
    const std::string inodes = files > 0 ? ",nr_inodes=" + std::to_string(files) : "";
    m_mounted = mountTmpfs(path, "size=" + std::to_string(bytes) + inodes, MS_NOSUID | MS_NODEV);
    if (m_mounted)
        return;
    // Fallback: RLIMIT_FSIZE holds for every file the whole process writes, not just this folder.
    // Only the soft limit is changed, and its old value is kept for the destructor.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_savedLimit = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A write past the limit then fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

SmallDisk::~SmallDisk() {
    if (m_mounted) {
        ::umount2(m_path.c_str(), MNT_DETACH);
        return;
    }
    // Each object puts back the soft limit it found, so two fallback disks alive at once must be
    // destroyed in the reverse order of their construction.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_savedLimit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

std::string SmallDisk::fullReason() const {
    return m_mounted ? "No space left on device" : "File too large";
}

namespace {

struct statvfs statvfsOf(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        throw std::runtime_error("no statvfs for " + path);
    return fs;
}

} // namespace

// f_bavail counts the blocks free to unprivileged writers, in units of f_frsize; for example, 10
// blocks of 4096 give 40960 bytes.
std::uint64_t SmallDisk::freeBytes() const {
    const struct statvfs fs = statvfsOf(m_path);
    return std::uint64_t{fs.f_bavail} * fs.f_frsize;
}

std::uint64_t SmallDisk::blockBytes() const {
    return statvfsOf(m_path).f_frsize;
}

ReadOnlyFolder::ReadOnlyFolder(const std::string& path) : m_path(path) {
    makeFolder(path);
    // Mounted read-only, the folder refuses new files even to root, which mode bits would not
    // stop.
    m_mounted = mountTmpfs(path, "size=64k", MS_RDONLY | MS_NOSUID | MS_NODEV);
    if (!m_mounted)
        ::chmod(path.c_str(), 0555);
    m_reason = m_mounted ? "Read-only file system" : "Permission denied";
}

std::string ReadOnlyFolder::unavailable() {
    return {};
}

// Gives back write permission so that the folder's later cleanup can remove it.
ReadOnlyFolder::~ReadOnlyFolder() {
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    else
        ::chmod(m_path.c_str(), 0755);
}

} // namespace korvane::test
