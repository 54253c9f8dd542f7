#include "support/stream.h"

#include <cstring>

namespace korvane {

void MemoryStream::write(const char* data, std::size_t length) {
    if (length == 0)
        return;
    const auto end = static_cast<std::size_t>(m_position) + length;
    if (end > m_data.size())
        m_data.resize(end);
    std::memcpy(m_data.data() + m_position, data, length);
    m_position = static_cast<std::int64_t>(end);
}

} // namespace korvane
