// The catalogue reader with the tick rule: the input is the catalogue file, read the way the
// catalogue update reads it into the rows, their ticks and the two tables.
#include "catalogue/file_table.h"
#include "catalogue/ini_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kListingBufferSize = 16384;
constexpr std::size_t kLongestValue = 2047;

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvane::catalogue::TIniFile;
    const TIniFile ini =
        TIniFile::fromText(std::string_view(reinterpret_cast<const char*>(data), size));

    std::vector<std::string> names{"left over"};
    ini.readSection("items", names);
    // Every name and its terminator, plus the last terminator, fit the listing buffer.
    std::size_t used = 1;
    for (const auto& name : names) {
        check(!name.empty() && name.find('\0') == std::string::npos);
        used += name.size() + 1;
    }
    check(used <= kListingBufferSize);

    korvane::catalogue::FileTable FileServerTable;
    korvane::catalogue::FileTable FileLocalTable;
    for (std::size_t r = 0; r < names.size(); ++r) {
        const std::string tickText = ini.readString("items", names[r], "");
        const auto number = korvane::catalogue::parseProfileInteger(tickText);
        check(ini.readTick("items", names[r], false) == (number && *number != 0));
        const std::string row = std::to_string(r);
        FileServerTable.set(static_cast<int>(r) + 1,
                            ini.readString("FileServer", "FileServer" + row, "0"));
        FileLocalTable.set(static_cast<int>(r) + 1,
                           ini.readString("FileLocal", "FileLocal" + row, "0"));
        for (const auto* table : {&FileServerTable, &FileLocalTable}) {
            const std::string& value = table->at(static_cast<int>(r) + 1);
            check(value.size() <= kLongestValue && value.find('\0') == std::string::npos);
        }
    }
    return 0;
}
