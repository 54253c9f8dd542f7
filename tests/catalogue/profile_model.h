/*
 * Parses a whole private-profile text into an ordered list of sections, each holding its keys in
 * file order plus a map from lower-cased key name to the first key of that name. The constructor
 * does all the parsing, and readSection, readString and readTick only look things up in what it
 * built. Section and key names match without regard to ASCII case, and the first section of a
 * matching name wins. Names and values are cut at a NUL and trimmed of blanks, and each read cuts
 * its result to a fixed size.
 */
#pragma once

// The private-profile rules written the plain way: the whole text split into lines, every
// section and key kept in memory. Too big for a large file, but easy to check by eye, so the
// reader that streams the file is held against it (tests and the catalogue fuzz target).
#include "catalogue/ini_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::catalogue::model {

class ProfileModel {
public:
    // Drops a leading UTF-8 byte order mark, then takes the text one line at a time. A line ends
    // at CR, at LF or at a CRLF pair, so "a\r\nb" gives two lines while "a\n\rb" gives three.
    explicit ProfileModel(std::string_view text) {
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        Section* current = nullptr;
        while (!text.empty()) {
            const std::size_t end = text.find_first_of("\r\n");
            std::string_view line = text.substr(0, end);
            // Steps past the line ending: two bytes for CRLF, otherwise one. When no ending is
            // found, the last line used up the rest of the text.
            text = end == std::string_view::npos
                       ? std::string_view()
                       : text.substr(end + (text.substr(end).starts_with("\r\n") ? 2 : 1));
            line = trimmed(line);
            // Lines that are blank after trimming, and lines whose first non-blank character is
            // ';', are comments.
            if (line.empty() || line.front() == ';')
                continue;
            if (line.front() == '[') {
                const std::size_t close = line.find(']');
                // A '[' line without ']' is skipped whole and does not start a section, so the
                // keys after it still go to the section before.
                if (close == std::string_view::npos)
                    continue;
                // Any text after ']' is ignored. A repeated section name gets a second entry, but
                // findSection only ever returns the first one.
                m_sections.push_back(
                    {std::string(trimmed(untilNul(line.substr(1, close - 1)))), {}, {}});
                // Pointing into m_sections is sound here because current is reset right after each
                // push_back, and only push_back reallocates.
                current = &m_sections.back();
                continue;
            }
            const std::size_t equals = line.find('=');
            // Lines without '=' and keys that come before any section header are dropped.
            if (equals == std::string_view::npos || current == nullptr)
                continue;
            const std::string name(trimmed(untilNul(line.substr(0, equals))));
            // try_emplace keeps the index of the first key of each lower-cased name. Later
            // duplicates still go into keys, so readSection lists them, but readString never
            // returns them.
            current->first.try_emplace(lowered(name), current->keys.size());
            // The value is trimmed before its quotes are stripped, so ` "x" ` reads as x. Only one
            // pair of matching outer quotes is removed.
            current->keys.push_back(
                {name, std::string(withoutQuotes(trimmed(untilNul(line.substr(equals + 1)))))});
        }
    }

    // Lists the key names of the first matching section, in file order and with duplicates. Each
    // name costs its length plus one terminator, and one more byte of the 16384-byte budget is
    // kept back for the final terminator.
    std::vector<std::string> readSection(std::string_view section) const {
        std::vector<std::string> names;
        const Section* found = findSection(section);
        std::size_t used = 0;
        for (const auto& key : found ? found->keys : std::vector<Key>{}) {
            // An empty key name, as from a line "=v", ends the list.
            if (key.name.empty())
                break;
            // For example, with used at 16380 a two-character name needs 16380+2+2 = 16384 and
            // fits. A three-character name does not fit, so it is cut to 16384-16380-2 = 2
            // characters and the list ends.
            if (used + key.name.size() + 2 <= 16384) {
                names.push_back(key.name);
                used += key.name.size() + 1;
                continue;
            }
            // Once used+2 reaches 16384, no room is left even for a cut name, so the name is
            // dropped.
            if (used + 2 < 16384)
                names.push_back(key.name.substr(0, 16384 - used - 2));
            break;
        }
        return names;
    }
    // A missing section or key gives the default. Both the default and a found value are cut to
    // 2047 characters.
    std::string readString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const {
        const Section* found = findSection(section);
        if (found != nullptr) {
            if (const auto it = found->first.find(lowered(key)); it != found->first.end())
                return found->keys[it->second].value.substr(0, 2047);
        }
        return defaultValue.substr(0, 2047);
    }
    // A missing key reaches parseProfileInteger as an empty string. When it yields no number the
    // default is returned; otherwise any non-zero number reads as true.
    bool readTick(std::string_view section, std::string_view key, bool defaultValue) const {
        const auto number = parseProfileInteger(readString(section, key, ""));
        return number ? *number != 0 : defaultValue;
    }

private:
    struct Key {
        std::string name;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
        std::unordered_map<std::string, std::size_t> first; // lower-cased name: its first key
    };
    // CR and LF never reach here, because the constructor has already split lines on them.
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
    static std::string_view trimmed(std::string_view t) {
        while (!t.empty() && isBlank(t.front()))
            t.remove_prefix(1);
        while (!t.empty() && isBlank(t.back()))
            t.remove_suffix(1);
        return t;
    }
    static std::string_view untilNul(std::string_view t) { return t.substr(0, t.find('\0')); }
    static std::string_view withoutQuotes(std::string_view v) {
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            return v.substr(1, v.size() - 2);
        return v;
    }
    // Lower-cases only ASCII A-Z. Other bytes, UTF-8 ones included, are left as they are.
    static std::string lowered(std::string_view name) {
        std::string out(name);
        for (char& c : out)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        return out;
    }
    static bool sameName(std::string_view a, std::string_view b) {
        return lowered(a) == lowered(b);
    }
    const Section* findSection(std::string_view name) const {
        for (const auto& section : m_sections) {
            if (sameName(section.name, name))
                return &section;
        }
        return nullptr;
    }

    std::vector<Section> m_sections;
};

} // namespace korvane::catalogue::model
