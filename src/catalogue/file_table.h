#pragma once

#include <string>
#include <vector>

namespace korvane::catalogue {

// One of the two per-row tables the catalogue update fills and the download batch reads
// (`FileServerTable`, `FileLocalTable`): text entries at positions 1 to size(), row r at
// position r + 1. It starts with 100 empty entries and grows for a bigger catalogue, so that
// every listed row has its entry.
class FileTable {
public:
    static constexpr int kInitialSize = 100;

    FileTable() : m_entries(kInitialSize) {}

    int size() const { return static_cast<int>(m_entries.size()); }
    // Throws std::out_of_range outside 1 to size().
    const std::string& at(int position) const;
    // Grows the table, with empty entries, when position is above size().
    void set(int position, std::string text);

private:
    std::vector<std::string> m_entries; // position p at index p - 1
};

} // namespace korvane::catalogue
