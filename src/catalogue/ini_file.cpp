#include "catalogue/ini_file.h"

#include "support/hex_digit.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace korvane::catalogue {

namespace {

// Windows' private-profile buffers: the key listing and one value, each with its terminators.
constexpr std::size_t kListingBufferSize = 16384;
constexpr std::size_t kValueBufferSize = 2048;
// The file is read through one buffer of this size.
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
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

// A name or a value as the line goes by: blanks before it skipped, a NUL ending it (the
// private-profile reader hands them out in NUL-terminated buffers), blanks after it dropped,
// and only its first `limit` bytes kept, though its whole length is counted.
class LineText {
public:
    void start(std::size_t limit) {
        m_limit = limit;
        m_kept.clear();
        m_length = 0;
        m_trimmedLength = 0;
        m_last = 0;
        m_stopped = false;
    }
    void add(char c) {
        if (m_stopped)
            return;
        if (c == '\0') {
            m_stopped = true;
            return;
        }
        if (m_length == 0 && isBlank(c))
            return;
        ++m_length;
        if (m_kept.size() < m_limit)
            m_kept.push_back(c);
        if (!isBlank(c)) {
            m_trimmedLength = m_length;
            m_last = c;
        }
    }
    // The whole length, blanks around it dropped.
    std::size_t length() const { return m_trimmedLength; }
    // Its bytes as far as they were kept.
    std::string_view kept() const {
        return std::string_view(m_kept).substr(0, std::min(m_trimmedLength, m_kept.size()));
    }
    bool whole() const { return m_trimmedLength <= m_kept.size(); }
    // A value as read: quotes around it dropped, cut to the value buffer.
    std::string_view value() const {
        const std::string_view text = kept();
        const bool quoted = m_trimmedLength >= 2 && (text.front() == '"' || text.front() == '\'') &&
                            m_last == text.front();
        const std::size_t begin = quoted ? 1 : 0;
        const std::size_t end = quoted ? m_trimmedLength - 1 : m_trimmedLength;
        return text.substr(begin, std::min(end - begin, kValueBufferSize - 1));
    }

private:
    std::size_t m_limit = 0;
    std::string m_kept;
    std::size_t m_length = 0;
    std::size_t m_trimmedLength = 0;
    char m_last = 0;
    bool m_stopped = false;
};

} // namespace

struct TIniFile::KeyLine {
    std::string_view name;  // as far as it was kept
    std::size_t nameLength; // of the whole name
    std::string_view value; // when values are wanted
};

// The lines of the file fed in pieces: finds the first block of one section and hands on its
// keys. A line ends at CR or LF (an empty line between CR and LF changes nothing); a line
// whose first byte past the blanks is ";" is a comment, one that starts with "[" and holds a
// "]" a section header, and in a section one that holds "=" a key.
class TIniFile::Scanner {
public:
    Scanner(std::string_view section, std::size_t nameLimit, bool wantValues)
        : m_section(section), m_nameLimit(nameLimit), m_wantValues(wantValues) {}

    // False once the scan is over: the block has ended or visit said so.
    template <typename Visit> bool feed(std::string_view data, Visit& visit) {
        std::size_t i = 0;
        while (i < data.size()) {
            const char c = data[i];
            if (c == '\r' || c == '\n') {
                if (!endLine(visit))
                    return false;
                ++i;
                continue;
            }
            switch (m_state) {
            case State::LineStart:
                if (isBlank(c))
                    break;
                if (c == '[') {
                    m_text.start(m_section.size() + 1);
                    m_state = State::Header;
                } else if (c == ';' || !m_inBlock) {
                    m_state = State::Skip; // outside the block only headers count
                } else {
                    m_text.start(m_nameLimit);
                    m_state = State::Name;
                    continue; // the same byte again as the name's first: it may be "="
                }
                break;
            case State::Skip: {
                const auto end = data.find_first_of("\r\n", i);
                i = end == std::string_view::npos ? data.size() : end;
                continue;
            }
            case State::Header:
                if (c == ']') {
                    if (!header())
                        return false;
                    m_state = State::Skip;
                } else {
                    m_text.add(c);
                }
                break;
            case State::Name:
                if (c == '=') {
                    std::swap(m_name, m_text);
                    m_keyPending = true;
                    m_text.start(kValueBufferSize);
                    m_state = m_wantValues ? State::Value : State::Skip;
                } else {
                    m_text.add(c);
                }
                break;
            case State::Value:
                m_text.add(c);
                break;
            }
            ++i;
        }
        return true;
    }
    // The last line, which may have no line end.
    template <typename Visit> void finish(Visit& visit) { endLine(visit); }

private:
    enum class State { LineStart, Skip, Header, Name, Value };

    // False when the block ends here.
    bool header() {
        if (m_inBlock)
            return false;
        m_inBlock = m_text.whole() && sameName(m_text.kept(), m_section);
        return true;
    }
    template <typename Visit> bool endLine(Visit& visit) {
        m_state = State::LineStart;
        if (!m_keyPending)
            return true;
        m_keyPending = false;
        return visit(KeyLine{m_name.kept(), m_name.length(),
                             m_wantValues ? m_text.value() : std::string_view()});
    }

    std::string_view m_section;
    std::size_t m_nameLimit;
    bool m_wantValues;
    State m_state = State::LineStart;
    bool m_inBlock = false;
    bool m_keyPending = false;
    LineText m_text;
    LineText m_name;
};

TIniFile::TIniFile(const std::string& path) : m_file(path) {}

TIniFile::~TIniFile() = default;
TIniFile::TIniFile(TIniFile&& other) noexcept = default;
TIniFile& TIniFile::operator=(TIniFile&& other) noexcept = default;

TIniFile TIniFile::fromText(std::string_view text) {
    TIniFile file;
    file.m_text = text;
    return file;
}

template <typename Visit>
void TIniFile::scanSection(std::string_view section, std::size_t nameLimit, bool wantValues,
                           Visit visit) const {
    Scanner scanner(section, nameLimit, wantValues);
    if (!m_file.isOpen()) {
        std::string_view text = m_text;
        if (text.starts_with(kByteOrderMark))
            text.remove_prefix(kByteOrderMark.size());
        if (scanner.feed(text, visit))
            scanner.finish(visit);
        return;
    }
    std::string buffer(kReadBlock, '\0');
    std::int64_t offset = 0;
    for (;;) {
        // Whole blocks, so the byte-order mark is seen at once and a short read is the end (a
        // file that cannot be read further ends there too).
        const std::size_t filled = m_file.readAt(offset, buffer.data(), buffer.size());
        std::string_view chunk(buffer.data(), filled);
        if (offset == 0 && chunk.starts_with(kByteOrderMark))
            chunk.remove_prefix(kByteOrderMark.size());
        offset += static_cast<std::int64_t>(filled);
        if (!scanner.feed(chunk, visit))
            return;
        if (filled < buffer.size())
            break;
    }
    scanner.finish(visit);
}

template <typename Visit>
void TIniFile::lookUp(std::string_view section, const std::vector<std::string>& keys,
                      Visit visit) const {
    // Lower-cased key to the first place it is asked for; npos once found.
    std::unordered_map<std::string, std::size_t> wanted;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        wanted.try_emplace(loweredName(keys[i]), i);
        longest = std::max(longest, keys[i].size());
    }
    std::size_t left = wanted.size();
    if (left == 0)
        return;
    std::string lowered;
    // A name longer than every key asked for is none of them.
    scanSection(section, longest + 1, true, [&](const KeyLine& key) {
        if (key.nameLength != key.name.size())
            return true;
        lowered.assign(key.name);
        for (char& c : lowered)
            c = lowerAscii(c);
        const auto it = wanted.find(lowered);
        if (it == wanted.end() || it->second == std::string::npos)
            return true; // the first of a repeated key wins
        visit(it->second, key.value);
        it->second = std::string::npos;
        return --left > 0;
    });
}

void TIniFile::readSection(std::string_view section, std::vector<std::string>& names) const {
    names.clear();
    // Every name with its terminating byte, and one more after the last, must fit; a name
    // that does not is cut so that both terminators still fit, and nothing after it is read.
    std::size_t used = 0;
    scanSection(section, kListingBufferSize, false, [&](const KeyLine& key) {
        // In the listing buffer an empty name reads as its end: the names after it are lost.
        if (key.nameLength == 0)
            return false;
        if (used + key.nameLength + 2 <= kListingBufferSize) {
            names.emplace_back(key.name);
            used += key.nameLength + 1;
            return true;
        }
        if (used + 2 < kListingBufferSize)
            names.emplace_back(key.name.substr(0, kListingBufferSize - used - 2));
        return false;
    });
}

std::vector<std::string> TIniFile::readStrings(std::string_view section,
                                               const std::vector<std::string>& keys,
                                               const std::string& defaultValue) const {
    std::vector<std::string> values(keys.size(), defaultValue.substr(0, kValueBufferSize - 1));
    std::vector<bool> found(keys.size());
    lookUp(section, keys, [&](std::size_t i, std::string_view value) {
        values[i] = value;
        found[i] = true;
    });
    // A key asked for twice (in any case) has the answer of its first place.
    std::unordered_map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [it, added] = first.try_emplace(loweredName(keys[i]), i);
        if (!added && found[it->second])
            values[i] = values[it->second];
    }
    return values;
}

std::vector<bool> TIniFile::readTicks(std::string_view section,
                                      const std::vector<std::string>& keys,
                                      bool defaultValue) const {
    std::vector<bool> ticks(keys.size(), defaultValue);
    lookUp(section, keys, [&](std::size_t i, std::string_view value) {
        if (const auto number = parseProfileInteger(value))
            ticks[i] = *number != 0;
    });
    std::unordered_map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [it, added] = first.try_emplace(loweredName(keys[i]), i);
        if (!added)
            ticks[i] = ticks[it->second];
    }
    return ticks;
}

std::string TIniFile::readString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
    return readStrings(section, {std::string(key)}, defaultValue).front();
}

bool TIniFile::readTick(std::string_view section, std::string_view key, bool defaultValue) const {
    return readTicks(section, {std::string(key)}, defaultValue).front();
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
