/*
 * Opens an archive as a read-only descriptor that must name a regular file, holds a shared
 * non-blocking lock on it for the object's life, and serves positioned reads from it.
 * ArchiveFile's constructor closes the descriptor itself on each failure after open, as no
 * destructor runs when a constructor throws. HeaderReader keeps one buffer over the file and reads
 * again only when a requested range falls outside it.
 */
#include "archive/archive_file.h"

#include "archive/archive_error.h"
#include "support/folders.h"
#include "support/os_message.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::archive {

namespace {

// Why a path that is there is still no archive to read; in the system's wording where it has
// one.
std::string notARegularFile(mode_t mode) {
    if (S_ISDIR(mode))
        return errnoMessage(EISDIR);
    if (S_ISFIFO(mode))
        return "Is a named pipe";
    if (S_ISSOCK(mode))
        return "Is a socket";
    return "Is a device";
}

} // namespace

ArchiveFile::ArchiveFile(const std::string& path) : m_path(fullPath(path)) {
    auto fail = [&](const std::string& reason) {
        throw ArchiveError(pathError("open", "file", m_path, reason));
    };
    // Not blocking: a named pipe would wait for a writer at open, a device at every read.
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0)
        fail(errnoMessage(errno));
    struct stat st {};
    // errno is saved before close, which may overwrite it.
    if (::fstat(m_fd, &st) != 0) {
        const int errorNumber = errno;
        ::close(m_fd);
        fail(errnoMessage(errorNumber));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(m_fd);
        fail(notARegularFile(st.st_mode));
    }
    // With LOCK_NB a process holding an exclusive lock makes this fail at once instead of waiting.
    if (::flock(m_fd, LOCK_SH | LOCK_NB) != 0) {
        const int errorNumber = errno;
        ::close(m_fd);
        fail(lockFailureMessage(errorNumber));
    }
    // The size is taken once; view checks every range against it.
    m_size = st.st_size;
}

ArchiveFile::~ArchiveFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::size_t ArchiveFile::readAt(std::int64_t offset, void* data, std::size_t length) const {
    std::size_t done = 0;
    auto* out = static_cast<char*>(data);
    while (done < length) {
        // pread keeps no shared file position, so the const read needs no seek; an interrupted
        // call is retried.
        const ssize_t n = ::pread(m_fd, out + done, length - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ArchiveError(pathError("read", "file", m_path, errnoMessage(errno)));
        // End of file: the short count tells the caller.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

const unsigned char* HeaderReader::view(std::int64_t offset, std::size_t length) {
    if (offset < 0 || offset + static_cast<std::int64_t>(length) > m_file.size())
        return nullptr;
    // Example with a 64 KiB window filled from 0: view(65530, 22) ends at 65552, past the 65536
    // held, so the buffer is read again from 65530.
    if (offset < m_start || offset + length > m_start + m_filled) {
        // At least length, so a range longer than the window still fits.
        m_buffer.resize(std::max(m_window, length));
        m_start = offset;
        m_filled = m_file.readAt(offset, m_buffer.data(), m_buffer.size());
        // Fewer bytes than asked: the file is shorter now than at open.
        if (m_filled < length)
            return nullptr;
    }
    return reinterpret_cast<const unsigned char*>(m_buffer.data()) + (offset - m_start);
}

} // namespace korvane::archive
