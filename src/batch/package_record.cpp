/*
 * Keeps, per archive name, what the server last sent and the stamp of the archive that copy
 * produced, in a text file in the program folder. The file starts with the kFirstLine header, then
 * holds one block per archive: an archive= line followed by key=value lines, whose values have
 * control bytes and '%' written as %XX. The constructor reads and parses the file once, and format
 * and parse turn the map to text and back. current answers only while the archive on disk still
 * matches its record, and save writes the whole file atomically, only when something was marked
 * changed.
 */
#include "batch/package_record.h"

#include "support/control_byte.h"
#include "support/hex_digit.h"
#include "support/input_file.h"
#include "support/own_files.h"
#include "support/replace_file.h"

#include <charconv>
#include <filesystem>
#include <string_view>

namespace korvane::batch {

namespace {

// parse gives no records for a file with any other first line, and the next save then writes the
// whole file anew.
constexpr const char* kFirstLine = "korvane-state 1";
// A file this big is no state file of ours: it is not read.
constexpr std::int64_t kMaxFileSize = 16 << 20;

// Example: "50%" becomes "50%25". Escaping '%' itself is what lets unescaped read every %XX back
// as one byte.
std::string escaped(std::string_view value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (isControlByte(byte) || c == '%') {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Returns nullopt for a '%' without two hex digits after it, as in "ab%2" or "%G1"; parse then
// drops the whole line.
std::optional<std::string> unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size())
            return std::nullopt;
        const int high = hexDigit(value[i + 1]);
        const int low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Only a text that is wholly a number counts: "12" gives 12, while "", "12x" or a value out of
// range give the fallback.
std::int64_t numberOr(std::string_view text, std::int64_t fallback) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value
                                                                                     : fallback;
}

void addLine(std::string& text, const char* key, std::string_view value) {
    text += key;
    text += '=';
    text += escaped(value);
    text += '\n';
}

// Sets the field the key names; unknown keys are passed over.
void setField(PackageRecord& record, std::string_view key, const std::string& value) {
    // A bad number falls back to -1 for the lengths and the size, and to 0 for the time.
    if (key == "address")
        record.address = value;
    else if (key == "etag")
        record.copy.etag = value;
    else if (key == "last-modified")
        record.copy.lastModified = value;
    else if (key == "length")
        record.copy.length = numberOr(value, -1);
    else if (key == "archive-size")
        record.archive.size = numberOr(value, -1);
    else if (key == "archive-time")
        record.archive.time = numberOr(value, 0);
    else if (key == "partial-etag")
        record.partial.etag = value;
    else if (key == "partial-last-modified")
        record.partial.lastModified = value;
    else if (key == "partial-length")
        record.partial.length = numberOr(value, -1);
}

// Reads in 64 KiB pieces until a short read. An unopenable file, or one still giving full pieces
// once past kMaxFileSize (16 MiB), yields an empty text, which parse turns into no records.
std::string readWhole(const std::string& path) {
    const InputFile file(path);
    std::string text;
    if (!file.isOpen())
        return text;
    char buffer[65536];
    for (std::int64_t at = 0; at <= kMaxFileSize;) {
        const std::size_t got = file.readAt(at, buffer, sizeof buffer);
        text.append(buffer, got);
        at += static_cast<std::int64_t>(got);
        if (got < sizeof buffer)
            return text;
    }
    return {};
}

} // namespace

// The size and the write time must both be readable, otherwise the result is nullopt; a folder has
// no file_size, so it gives nullopt too. The time is the file clock's raw count, so it is only
// compared for equality with a stored stamp.
std::optional<FileStamp> stampOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(size),
                     static_cast<std::int64_t>(time.time_since_epoch().count())};
}

// m_path is used to read m_records, so it must be declared before m_records, since members are
// initialised in declaration order.
PackageRecords::PackageRecords(const std::string& programFolder)
    : m_path(programFolder + kPackageStateFile), m_records(parse(readWhole(m_path))) {}

const PackageRecord* PackageRecords::find(const std::string& archiveName) const {
    const auto at = m_records.find(archiveName);
    return at == m_records.end() ? nullptr : &at->second;
}

const PackageRecord* PackageRecords::current(const std::string& archiveName,
                                             const std::string& address,
                                             const std::string& archivePath) const {
    const PackageRecord* record = find(archiveName);
    if (record == nullptr || record->address != address)
        return nullptr;
    // A record answers only while its address matches and the archive's size and time equal the
    // recorded ones. A replaced or touched archive gives nullptr, so no conditional request is
    // built from it.
    const auto stamp = stampOf(archivePath);
    return stamp && *stamp == record->archive ? record : nullptr;
}

std::string PackageRecords::save() {
    if (!m_changed)
        return {};
    // The reason is empty on success and when nothing changed. On a failure m_changed stays set,
    // so a later save tries again.
    std::string reason = writeFileAtomically(m_path, format(m_records));
    m_changed = !reason.empty();
    return reason;
}

// The map's order puts the blocks in name order; each block starts after a blank line, and the
// partial lines appear only while partial has a validator.
std::string PackageRecords::format(const std::map<std::string, PackageRecord>& records) {
    std::string text = std::string(kFirstLine) + "\n";
    for (const auto& [name, record] : records) {
        text += '\n';
        addLine(text, "archive", name);
        addLine(text, "address", record.address);
        addLine(text, "etag", record.copy.etag);
        addLine(text, "last-modified", record.copy.lastModified);
        addLine(text, "length", std::to_string(record.copy.length));
        addLine(text, "archive-size", std::to_string(record.archive.size));
        addLine(text, "archive-time", std::to_string(record.archive.time));
        if (record.partial.hasValidator()) {
            addLine(text, "partial-etag", record.partial.etag);
            addLine(text, "partial-last-modified", record.partial.lastModified);
            addLine(text, "partial-length", std::to_string(record.partial.length));
        }
    }
    return text;
}

std::map<std::string, PackageRecord> PackageRecords::parse(const std::string& text) {
    std::map<std::string, PackageRecord> records;
    std::string_view rest(text);
    const auto firstEnd = rest.find('\n');
    if (rest.substr(0, firstEnd) != kFirstLine)
        return records; // missing or foreign
    PackageRecord* current = nullptr;
    // When the header has no line end, firstEnd is npos and no line is read. Otherwise the header
    // is read again as the first line, and it passes over as a line without '='.
    while (firstEnd != std::string_view::npos && !rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto equals = line.find('=');
        const auto value =
            equals == std::string_view::npos ? std::nullopt : unescaped(line.substr(equals + 1));
        if (!value)
            continue; // a damaged line says nothing
        const std::string_view key = line.substr(0, equals);
        if (key == "archive")
            current = value->empty() ? nullptr : &(records[*value] = PackageRecord{});
        else if (current != nullptr)
            setField(*current, key, *value);
    }
    return records;
}

} // namespace korvane::batch
