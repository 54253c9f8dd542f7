/*
 * Gives MemoryStream its write, and gives every stream a default writeFromPipe that copies the
 * pipe's bytes through a 64 KiB buffer into write.
 */
#include "support/stream.h"

#include "support/error.h"
#include "support/os_message.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace korvane {

void MemoryStream::write(const char* data, std::size_t length) {
    if (length == 0)
        return;
    const auto end = static_cast<std::size_t>(m_position) + length;
    // Writing past the end grows the string. Any gap left by a seek beyond the old end is filled
    // with zero bytes.
    if (end > m_data.size())
        m_data.resize(end);
    std::memcpy(m_data.data() + m_position, data, length);
    m_position = static_cast<std::int64_t>(end);
}

void Stream::writeFromPipe(int pipeFd, std::size_t length) {
    char buffer[65536];
    while (length > 0) {
        const ssize_t n = ::read(pipeFd, buffer, std::min(length, sizeof buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before length bytes have arrived is reported as EPIPE.
        if (n <= 0)
            throw Error("Cannot read from a pipe. " + errnoMessage(n < 0 ? errno : EPIPE));
        write(buffer, static_cast<std::size_t>(n));
        length -= static_cast<std::size_t>(n);
    }
}

} // namespace korvane
