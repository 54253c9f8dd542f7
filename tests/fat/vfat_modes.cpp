/*
 * Replaces fchmod for the whole process. While a VfatModes object lives, the replacement checks
 * the requested mode against the file's current one and records read-only files by device and
 * inode instead of changing them. g_active switches this on and off: the constructor clears the
 * record first and then sets the flag, and the destructor clears the flag but keeps the record.
 * readOnly walks a folder and reports the entries found in the record, and g_mutex guards the set.
 */
#include "vfat_modes.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::test {

namespace {

// Atomic, as fchmod may be called on any thread.
std::atomic<bool> g_active{false};
std::mutex g_mutex;
// By device and inode: a file is made under a temporary name and renamed, the attribute
// going with it.
std::set<std::pair<dev_t, ino_t>> g_readOnly;

} // namespace

VfatModes::VfatModes() {
    std::lock_guard lock(g_mutex);
    g_readOnly.clear();
    g_active = true;
}

VfatModes::~VfatModes() {
    g_active = false;
}

// lstat looks at a link itself rather than at its target.
std::set<std::string> VfatModes::readOnly(const std::string& folder) const {
    std::lock_guard lock(g_mutex);
    std::set<std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) == 0 && g_readOnly.contains({st.st_dev, st.st_ino}))
            found.insert(item.path().string());
    }
    return found;
}

} // namespace korvane::test

// Calls from this program, its libraries included, come here instead of the C library's.
extern "C" int fchmod(int fd, mode_t mode) {
    using korvane::test::g_active;
    // Goes straight to the system call; a call through the C library could come back here.
    if (!g_active)
        return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    constexpr mode_t kReadExecute = S_IRUSR | S_IRGRP | S_IROTH | S_IXUSR | S_IXGRP | S_IXOTH;
    constexpr mode_t kWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    // The write bits the file shows, or owner write alone when it shows none. For 0755, writable
    // is 0200: 0555 passes and marks the file read-only, 0775 fails on its write bits, and 0700
    // fails on its read bits.
    const mode_t writable = st.st_mode & kWrite ? st.st_mode & kWrite : S_IWUSR;
    if ((mode & kReadExecute) != (st.st_mode & kReadExecute) ||
        ((mode & kWrite) != 0 && (mode & kWrite) != writable)) {
        errno = EPERM;
        return -1;
    }
    std::lock_guard lock(korvane::test::g_mutex);
    const std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};
    if ((mode & kWrite) == 0)
        korvane::test::g_readOnly.insert(file);
    else
        korvane::test::g_readOnly.erase(file);
    return 0;
}
