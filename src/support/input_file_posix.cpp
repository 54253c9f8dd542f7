// Files for reading on POSIX.
#include "support/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvane {

InputFile::InputFile(const std::string& path) {
    // Non-blocking, so a FIFO in the way cannot hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // Checks the descriptor just opened, not the path, so the type judged is that of the file
    // held; anything but a regular file is closed again.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return;
    }
    // A failed open leaves fd at -1, which isOpen reads as not open.
    m_file = fd;
}

InputFile::~InputFile() {
    closeFile();
}

InputFile::InputFile(InputFile&& other) noexcept : m_file(std::exchange(other.m_file, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        // The self-move guard keeps this from closing the descriptor it would then keep.
        closeFile();
        m_file = std::exchange(other.m_file, -1);
    }
    return *this;
}

void InputFile::closeFile() noexcept {
    if (m_file >= 0)
        ::close(static_cast<int>(m_file));
    m_file = -1;
}

std::size_t InputFile::readAt(std::int64_t offset, char* data, std::size_t length) const {
    std::size_t filled = 0;
    while (m_file >= 0 && filled < length) {
        const ssize_t n = ::pread(static_cast<int>(m_file), data + filled, length - filled,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
        // An interrupted read is retried; 0 (end of file) or an error stops with what was read, so
        // asking 100 with 60 left returns 60.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

} // namespace korvane
