#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::catalogue {

// A read-only private-profile (INI) file, read by Windows' private-profile rules: names matched
// ignoring ASCII letter case, blanks around names and values dropped, the first of a repeated
// section or key winning, and the reader's fixed buffers (16 KiB listing, 2 KiB value).
class TIniFile {
public:
    // Reads the whole file now; a file that cannot be read behaves as an empty one.
    explicit TIniFile(const std::string& path);

    // The key names of the section in file order, through the 16,384-byte listing buffer.
    // The list is emptied first.
    void readSection(std::string_view section, std::vector<std::string>& names) const;
    // The key's value, or defaultValue when the section or key is missing; cut to 2,047 bytes.
    std::string readString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    // True when the value is a whole number other than 0; defaultValue when it is no number.
    bool readTick(std::string_view section, std::string_view key, bool defaultValue) const;

    // The same reader on text already in memory.
    static TIniFile fromText(std::string_view text);

private:
    struct Key {
        std::string name;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
        // Lower-cased name to the first key of that name: a catalogue of thousands of rows
        // looks up every row's keys.
        std::unordered_map<std::string, std::size_t> firstKey;
    };

    TIniFile() = default;
    void parse(std::string_view text);
    const Section* findSection(std::string_view name) const;
    const Key* findKey(std::string_view section, std::string_view key) const;

    std::vector<Section> m_sections;
};

// The whole-number rule of tick values: leading blanks, an optional sign, then decimal digits
// within the signed 32-bit range, or up to eight significant hexadecimal digits after "$",
// "x", "X", "0x" or "0X" taken as a 32-bit pattern. Anything else gives nothing.
std::optional<std::int32_t> parseProfileInteger(std::string_view text);

} // namespace korvane::catalogue
