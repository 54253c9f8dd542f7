#include "small_disk.h"

#include <csignal>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test {

namespace {

// Mounts made from here on stay inside this process; false where we may not mount.
bool privateMounts() {
    static const bool done = [] {
        return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return done;
}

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

SmallDisk::SmallDisk(const std::string& path, std::int64_t bytes) : m_path(path) {
    makeFolder(path);
    m_mounted = mountTmpfs(path, "size=" + std::to_string(bytes), MS_NOSUID | MS_NODEV);
    if (m_mounted)
        return;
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
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_savedLimit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

std::string SmallDisk::fullReason() const {
    return m_mounted ? "No space left on device" : "File too large";
}

ReadOnlyFolder::ReadOnlyFolder(const std::string& path) : m_path(path) {
    makeFolder(path);
    m_mounted = mountTmpfs(path, "size=64k", MS_RDONLY | MS_NOSUID | MS_NODEV);
    if (!m_mounted)
        ::chmod(path.c_str(), 0555);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    else
        ::chmod(m_path.c_str(), 0755);
}

std::string ReadOnlyFolder::reason() const {
    return m_mounted ? "Read-only file system" : "Permission denied";
}

} // namespace korvane::test
