#include "vfat_modes.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::test {

namespace {

std::atomic<bool> g_active{false};
std::mutex g_mutex;
std::set<std::string> g_readOnly;

std::string pathOf(int fd) {
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

VfatModes::VfatModes() {
    std::lock_guard lock(g_mutex);
    g_readOnly.clear();
    g_active = true;
}

VfatModes::~VfatModes() {
    g_active = false;
}

std::set<std::string> VfatModes::readOnly() const {
    std::lock_guard lock(g_mutex);
    return g_readOnly;
}

} // namespace korvane::test

// Calls from this program, its libraries included, come here instead of the C library's.
extern "C" int fchmod(int fd, mode_t mode) {
    using korvane::test::g_active;
    if (!g_active)
        return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    constexpr mode_t kReadExecute = S_IRUSR | S_IRGRP | S_IROTH | S_IXUSR | S_IXGRP | S_IXOTH;
    constexpr mode_t kWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    const mode_t writable = st.st_mode & kWrite ? st.st_mode & kWrite : S_IWUSR;
    if ((mode & kReadExecute) != (st.st_mode & kReadExecute) ||
        ((mode & kWrite) != 0 && (mode & kWrite) != writable)) {
        errno = EPERM;
        return -1;
    }
    std::lock_guard lock(korvane::test::g_mutex);
    const std::string path = korvane::test::pathOf(fd);
    if ((mode & kWrite) == 0)
        korvane::test::g_readOnly.insert(path);
    else
        korvane::test::g_readOnly.erase(path);
    return 0;
}
