// Whether a file can be read, on POSIX.
#include "catalogue/readable_file.h"

#include "support/os_message.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::catalogue {

// stat classifies the path before anything is opened, so a folder or special file is reported
// without being opened.
FileCheck checkReadable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only ENOENT counts as missing, with an empty reason; any other stat failure, such as a
        // refused search permission, is unreadable with the system's message.
        if (errno == ENOENT)
            return {};
        return {FileCheck::State::unreadable, osMessage(errno)};
    }
    if (S_ISDIR(st.st_mode))
        return {FileCheck::State::unreadable, kFolderNotFile};
    if (!S_ISREG(st.st_mode))
        return {FileCheck::State::unreadable, kNotRegularFile};
    // Only an actual open shows whether permissions allow reading; the descriptor is closed at
    // once because nothing is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {FileCheck::State::unreadable, osMessage(errno)};
    ::close(fd);
    return {FileCheck::State::readable, {}};
}

} // namespace korvane::catalogue
