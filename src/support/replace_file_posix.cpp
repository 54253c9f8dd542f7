/*
 * Puts a file in place whole: the bytes go into a temporary file named from the target path and
 * the process id, are written out in full and flushed, and the file is renamed over the target;
 * then the holding folder is flushed. Any failure before the rename succeeds removes the temporary
 * file and returns the system's text.
 */
#include "support/replace_file.h"

#include "support/os_message.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace korvane {

namespace {

// For example, "a/b" gives "a", "/x" gives "/" and "x" gives ".".
std::string folderOf(const std::string& path) {
    const auto cut = path.rfind('/');
    return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets ENOSPC, so the caller still gets a reason.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::string() : osMessage(errno);
}

std::string writeFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return osMessage(errno);
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved before close can overwrite errno; if only close fails, close's own errno is reported.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int errorNumber = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return osMessage(errorNumber);
    }
    if (std::string reason = replaceFile(temporary, path); !reason.empty()) {
        ::unlink(temporary.c_str());
        return reason;
    }
    // The rename itself is only lasting once the folder is on the disk too.
    if (const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

} // namespace korvane
