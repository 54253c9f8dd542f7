/*
 * Bounds-checked access to entries by position from 1, growing the table on set.
 */
#include "catalogue/file_table.h"

#include <stdexcept>

namespace korvane::catalogue {

const std::string& FileTable::at(int position) const {
    if (position < 1 || position > size())
        throw std::out_of_range("FileTable position " + std::to_string(position));
    return m_entries[static_cast<std::size_t>(position - 1)];
}

void FileTable::set(int position, std::string text) {
    if (position < 1)
        throw std::out_of_range("FileTable position " + std::to_string(position));
    // set(150) on a 100-entry table resizes it to 150, leaving entries 101 to 149 empty.
    if (position > size())
        m_entries.resize(static_cast<std::size_t>(position));
    m_entries[static_cast<std::size_t>(position - 1)] = std::move(text);
}

} // namespace korvane::catalogue
