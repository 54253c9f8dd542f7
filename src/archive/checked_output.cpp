#include "archive/checked_output.h"

#include "archive/entry_reason.h"

#include <cerrno>
#include <unistd.h>

namespace korvane::archive {

void CheckedOutput::reserve(std::size_t length) {
    if (stopped())
        failEntry(EntryReason::Stopped);
    if (length > m_limit - m_size)
        failEntry(EntryReason::TooLong);
    m_size += length;
}

void CheckedOutput::rewind(std::uint64_t length, std::uint32_t crc) {
    // Nothing is cut, which a FUSE FAT gets wrong: no pass writes past the recorded size, and
    // the entry is only whole at that size, so whatever an earlier pass left is overwritten.
    if (m_fd >= 0 &&
        ::lseek(m_fd, static_cast<off_t>(length), SEEK_SET) != static_cast<off_t>(length))
        failWrite(errno);
    m_size = length;
    m_crc = crc;
}

void CheckedOutput::put(const unsigned char* data, std::size_t length) {
    m_crc = m_crc32(m_crc, data, length);
    while (m_fd >= 0 && length > 0) {
        const ssize_t n = ::write(m_fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWrite(writeErrorAt(m_fd, length, errno));
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

} // namespace korvane::archive
