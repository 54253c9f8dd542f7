/*
 * Turns a central directory entry's stored name into a place under the base folder.
 * decodeEntryName picks the encoding: UTF-8 when flagged, a Unicode path extra field whose CRC
 * matches, CP437 for DOS and Windows hosts, else the raw bytes. entryPath then builds an escaped
 * copy for messages, drops control bytes, normalises separators, refuses absolute, drive-letter
 * and escaping names, and splits the rest into folder and leaf. isSymbolicLink reads the Unix file
 * type kept in the external attributes.
 */
#include "archive/entry_names.h"

#include "support/control_byte.h"
#include "support/control_text.h"
#include "support/dot_segments.h"

#include <cctype>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace korvane::archive {

namespace {

// The code points for CP437 bytes 0x80 to 0xFF, indexed by byte minus 0x80; bytes below 0x80 are
// ASCII and are copied as they are.
constexpr char32_t kCp437High[128] = {
#include "archive/cp437_table.inc"
};

// Encodes one code point as one to three UTF-8 bytes; for example 0xE9 becomes 0xC3 (0xC0|0xE9>>6)
// and 0xA9 (0x80|0x29).
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string fromCp437(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            appendUtf8(out, kCp437High[c - 0x80]);
    }
    return out;
}

std::string decodeEntryName(const CentralEntry& entry) {
    // A NUL ends the name, as it does for every C-string based tool.
    std::string raw = entry.name.substr(0, entry.name.find('\0'));
    if (entry.flags & flag::kUtf8)
        return raw;
    // Unicode path extra field: version 1, the CRC-32 of the stored name, the UTF-8 name.
    const std::string_view unicode = findExtraField(entry.extra, extra_id::kUnicodePath);
    // More than 5 bytes means a name byte follows the version byte and the 4-byte CRC. The CRC
    // covers the whole stored name, past any NUL, so on a mismatch the stored bytes are used.
    if (unicode.size() > 5 && unicode[0] == 1) {
        const auto* p = reinterpret_cast<const unsigned char*>(unicode.data());
        const auto crc =
            static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(entry.name.data()),
                                               static_cast<uInt>(entry.name.size())));
        if (le32(p + 1) == crc) {
            const std::string_view name = unicode.substr(5);
            return std::string(name.substr(0, name.find('\0')));
        }
    }
    switch (entry.host()) {
    case HostId::Fat:
    case HostId::Hpfs:
    case HostId::Ntfs:
    case HostId::Vfat:
        return fromCp437(raw);
    default:
        return raw;
    }
}

} // namespace

bool isSymbolicLink(const CentralEntry& entry) {
    if (entry.host() != HostId::Unix && entry.host() != HostId::MacOsX)
        return false;
    return ((entry.externalAttributes >> 16) & S_IFMT) == S_IFLNK;
}

EntryPath entryPath(const CentralEntry& entry, bool dirNames) {
    EntryPath result;
    // The shown name is escaped from the decoded name before control bytes are dropped, so
    // messages still reveal them.
    result.name = decodeEntryName(entry);
    // Raw C1 bytes stay: the window shows a name that is no UTF-8 in Windows-1250, where they
    // are letters, and korvane-cli escapes them as it writes to a terminal.
    result.shownName = escapeControls(result.name, LineBreaks::escaped, RawC1::kept);
    std::string name;
    name.reserve(result.name.size());
    for (const unsigned char c : result.name) {
        if (!isControlByte(c))
            name += c == '\\' ? '/' : static_cast<char>(c);
    }
    if (!name.empty() && name.front() == '/') {
        result.problem = EntryReason::AbsolutePath;
        return result;
    }
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        result.problem = EntryReason::DriveLetter;
        return result;
    }
    result.isFolder = !name.empty() && name.back() == '/';

    FoldedSegments folded = foldDotSegments(name, DotSegments::dropped);
    if (folded.climbsOut) {
        result.problem = EntryReason::LeadsOut;
        return result;
    }
    std::vector<std::string>& parts = folded.segments;
    // With dirNames false, "a/b/c.txt" keeps only "c.txt", and a folder entry keeps nothing, so it
    // maps to the base folder itself.
    if (!dirNames) {
        if (result.isFolder)
            parts.clear();
        else if (parts.size() > 1)
            parts.erase(parts.begin(), parts.end() - 1);
    }
    if (!result.isFolder) {
        if (parts.empty()) {
            result.problem = EntryReason::NoName;
            return result;
        }
        result.leaf = parts.back();
        parts.pop_back();
    }
    for (const auto& part : parts) {
        if (!result.folder.empty())
            result.folder += '/';
        result.folder += part;
    }
    return result;
}

} // namespace korvane::archive
