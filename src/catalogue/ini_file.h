#pragma once

#include "support/input_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::catalogue {

// A read-only private-profile (INI) file, read by Windows' private-profile rules: names matched
// ignoring ASCII letter case, blanks around names and values dropped, the first of a repeated
// section or key winning, and the reader's fixed buffers (16 KiB listing, 2 KiB value).
//
// Nothing of the file is held: each call reads it through a fixed buffer, from its start to the
// end of the section asked for, so memory stays the same whatever the file holds. A call that
// asks for many keys reads the file once for all of them.
class TIniFile {
public:
    // Opens the file; one that cannot be read, or is no regular file, behaves as an empty one.
    explicit TIniFile(const std::string& path);
    ~TIniFile();
    TIniFile(TIniFile&& other) noexcept;
    TIniFile& operator=(TIniFile&& other) noexcept;
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // The key names of the section in file order, through the 16,384-byte listing buffer.
    // The list is emptied first.
    void readSection(std::string_view section, std::vector<std::string>& names) const;
    // The key's value, or defaultValue when the section or key is missing; cut to 2,047 bytes.
    std::string readString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    // True when the value is a whole number other than 0; defaultValue when it is no number.
    bool readTick(std::string_view section, std::string_view key, bool defaultValue) const;

    // readString and readTick for many keys of one section, in one reading: the answer for
    // keys[i] at position i.
    std::vector<std::string> readStrings(std::string_view section,
                                         const std::vector<std::string>& keys,
                                         const std::string& defaultValue) const;
    std::vector<bool> readTicks(std::string_view section, const std::vector<std::string>& keys,
                                bool defaultValue) const;

    // The same reader on text already in memory (kept by the reader).
    static TIniFile fromText(std::string_view text);

private:
    TIniFile() = default;
    struct KeyLine;
    class Scanner;
    // Calls visit for every key of the section's first block, in file order, until it returns
    // false. Names are kept up to nameLimit bytes; values only when wanted.
    template <typename Visit>
    void scanSection(std::string_view section, std::size_t nameLimit, bool wantValues,
                     Visit visit) const;
    // visit(i, value) once for each distinct key (ignoring case) found, i its first place in keys.
    template <typename Visit>
    void lookUp(std::string_view section, const std::vector<std::string>& keys, Visit visit) const;

    InputFile m_file;
    std::string m_text; // the text of fromText
};

// The whole-number rule of tick values: leading blanks, an optional sign, then decimal digits
// within the signed 32-bit range, or up to eight significant hexadecimal digits after "$",
// "x", "X", "0x" or "0X" taken as a 32-bit pattern. Anything else gives nothing.
std::optional<std::int32_t> parseProfileInteger(std::string_view text);

} // namespace korvane::catalogue
