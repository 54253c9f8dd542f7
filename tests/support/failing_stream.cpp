/*
 * Keeps written bytes in memory up to a byte budget of m_limit; a write that crosses the budget
 * keeps the part that fits, then throws the disk-full write error for m_path.
 */
#include "failing_stream.h"

#include "support/file_stream.h"
#include "support/os_message.h"

#include <algorithm>
#include <cstring>

namespace korvane::test {

void FailingStream::write(const char* data, std::size_t length) {
    // Room comes from bytes written so far, not from the buffer size, so overwriting after a seek
    // still uses up budget: limit 10, written 8, length 5 keeps 2 bytes, then throws.
    const auto room = static_cast<std::size_t>(std::max<std::int64_t>(0, m_limit - m_written));
    const std::size_t now = std::min(room, length);
    if (now > 0) {
        const auto end = static_cast<std::size_t>(m_position) + now;
        if (end > m_data.size())
            m_data.resize(end);
        std::memcpy(m_data.data() + m_position, data, now);
        m_position = static_cast<std::int64_t>(end);
        m_written += static_cast<std::int64_t>(now);
    }
    if (now < length)
        throwWriteError(m_path, diskFullError());
}

} // namespace korvane::test
