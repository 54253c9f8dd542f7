#include "support/file_stream.h"

#include "support/error.h"
#include "support/folders.h"
#include "support/os_message.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

void throwWriteError(const std::string& fullPath, int errorNumber) {
    throw FileError("Cannot write file \"" + fullPath + "\". " + osMessage(errorNumber));
}

FileStream createFileForWriting(const std::string& path) {
    const std::string full = fullPath(path);
    auto fail = [&](const std::string& reason) -> FileStream {
        throw FileError("Cannot create file \"" + full + "\". " + reason);
    };
    // Not O_TRUNC: a file another writer holds must not be emptied under it, so lock first.
    const int fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(osMessage(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        const int errorNumber = errno;
        ::close(fd);
        return fail(lockFailureMessage(errorNumber));
    }
    return FileStream(fd, full);
}

FileStream::FileStream(FileStream&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_position(other.m_position) {
    other.m_fd = -1;
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_position = other.m_position;
        other.m_fd = -1;
    }
    return *this;
}

FileStream::~FileStream() {
    // Only on the way out of a failure, or when nobody asked: an error here has nowhere to go.
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileStream::close() {
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
    // A file system may report a failed write only here (NFS, a full quota). After EINTR the
    // descriptor is gone all the same on this system, and nothing was lost.
    if (::close(fd) != 0 && errno != EINTR)
        throwWriteError(m_path, errno);
}

std::int64_t FileStream::size() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return st.st_size;
}

void FileStream::setSize(std::int64_t newSize) {
    const std::int64_t oldSize = size();
    if (newSize > oldSize) {
        // Reserve the blocks now, so a full disk shows before the body arrives. File systems
        // without fallocate just get a sparse extension.
        const int rc = ::posix_fallocate(m_fd, oldSize, newSize - oldSize);
        if (rc == 0)
            return;
        if (rc != EOPNOTSUPP && rc != EINVAL)
            throwWriteError(m_path, rc);
    }
    if (::ftruncate(m_fd, newSize) != 0)
        throwWriteError(m_path, errno);
}

void FileStream::write(const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::pwrite(m_fd, data, length, m_position);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwWriteError(m_path, errno);
        }
        if (n == 0)
            throwWriteError(m_path, ENOSPC);
        data += n;
        length -= static_cast<std::size_t>(n);
        m_position += n;
    }
}

} // namespace korvane
