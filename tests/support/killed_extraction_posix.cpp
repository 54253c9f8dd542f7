// A file being written, on POSIX: among the files the process holds open, under /proc.
#include "killed_extraction.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test::detail {

// Scans /proc/PID/fd. readlink gives each descriptor's target without a terminating nul, hence the
// length n. stat through the link reaches the open file itself, so a file still being written
// counts once it is a regular file of at least bytes.
bool writesInto(int pid, const std::string& folder, std::uint64_t bytes) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* list = ::opendir(fds.c_str());
    if (!list)
        return false;
    bool found = false;
    while (const dirent* item = ::readdir(list)) {
        const std::string fd = fds + "/" + item->d_name;
        char target[4096];
        const ssize_t n = ::readlink(fd.c_str(), target, sizeof target);
        struct stat st {};
        if (n > 0 && std::string(target, n).starts_with(folder + "/") &&
            ::stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) >= bytes)
            found = true;
    }
    ::closedir(list);
    return found;
}

} // namespace korvane::test::detail
