#include "catalogue/ini_file.h"

#include "support/hex_digit.h"

#include <fstream>
#include <iterator>

namespace korvane::catalogue {

namespace {

// Windows' private-profile buffers: the key listing and one value, each with its terminators.
constexpr std::size_t kListingBufferSize = 16384;
constexpr std::size_t kValueBufferSize = 2048;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string loweredName(std::string_view name) {
    std::string result(name);
    for (char& c : result)
        c = lowerAscii(c);
    return result;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

// Windows' private-profile reader hands names and values out in NUL-terminated buffers, so a NUL in
// the file ends the name or value it stands in.
std::string_view untilNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

std::string_view withoutQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

TIniFile::TIniFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    parse(text);
}

TIniFile TIniFile::fromText(std::string_view text) {
    TIniFile file;
    file.parse(text);
    return file;
}

void TIniFile::parse(std::string_view text) {
    // A file saved by a common editor starts with a UTF-8 byte-order mark; it is no part of
    // the first line.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);

    Section* current = nullptr; // keys before the first header belong to no section
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos)
            text = {};
        else
            text.remove_prefix(end + (text.substr(end).starts_with("\r\n") ? 2 : 1));

        line = trimmed(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // A "[" without its "]" is neither a header nor a key.
            if (close == std::string_view::npos)
                continue;
            m_sections.push_back(
                {std::string(trimmed(untilNul(line.substr(1, close - 1)))), {}, {}});
            current = &m_sections.back();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || current == nullptr)
            continue;
        const std::string_view name = trimmed(untilNul(line.substr(0, equals)));
        current->firstKey.try_emplace(loweredName(name), current->keys.size());
        current->keys.push_back(
            {std::string(name),
             std::string(withoutQuotes(trimmed(untilNul(line.substr(equals + 1)))))});
    }
}

const TIniFile::Section* TIniFile::findSection(std::string_view name) const {
    for (const auto& section : m_sections) {
        if (sameName(section.name, name))
            return &section; // a later block of the same name is never reached
    }
    return nullptr;
}

const TIniFile::Key* TIniFile::findKey(std::string_view section, std::string_view key) const {
    const Section* found = findSection(section);
    if (found == nullptr)
        return nullptr;
    const auto it = found->firstKey.find(loweredName(key));
    return it == found->firstKey.end() ? nullptr : &found->keys[it->second];
}

void TIniFile::readSection(std::string_view section, std::vector<std::string>& names) const {
    names.clear();
    const Section* found = findSection(section);
    if (found == nullptr)
        return;
    // Every name with its terminating byte, and one more after the last, must fit; a name
    // that does not is cut so that both terminators still fit, and nothing after it is read.
    std::size_t used = 0;
    for (const auto& key : found->keys) {
        // In the listing buffer an empty name reads as its end: the names after it are lost.
        if (key.name.empty())
            break;
        if (used + key.name.size() + 2 <= kListingBufferSize) {
            names.push_back(key.name);
            used += key.name.size() + 1;
            continue;
        }
        if (used + 2 < kListingBufferSize)
            names.push_back(key.name.substr(0, kListingBufferSize - used - 2));
        break;
    }
}

std::string TIniFile::readString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
    const Key* found = findKey(section, key);
    const std::string& value = found != nullptr ? found->value : defaultValue;
    return value.substr(0, kValueBufferSize - 1);
}

bool TIniFile::readTick(std::string_view section, std::string_view key, bool defaultValue) const {
    const std::optional<std::int32_t> number = parseProfileInteger(readString(section, key, ""));
    return number ? *number != 0 : defaultValue;
}

std::optional<std::int32_t> parseProfileInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view rest = text.substr(i);

    std::size_t hexStart = 0;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        hexStart = 1;
    else if (rest.starts_with("0x") || rest.starts_with("0X"))
        hexStart = 2;

    if (hexStart > 0) {
        const std::string_view digits = rest.substr(hexStart);
        if (digits.empty())
            return std::nullopt;
        std::uint32_t pattern = 0;
        int significant = 0;
        for (const char c : digits) {
            const int digit = hexDigit(c);
            if (digit < 0)
                return std::nullopt;
            if (pattern == 0 && digit == 0)
                continue; // leading zeros are not significant
            if (++significant > 8)
                return std::nullopt;
            pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
        }
        if (negative)
            pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }

    if (rest.empty())
        return std::nullopt;
    // Accumulated as a magnitude so that -2147483648 fits.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(value);
}

} // namespace korvane::catalogue
