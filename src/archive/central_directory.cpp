#include "archive/central_directory.h"

#include "archive/archive_error.h"

#include <algorithm>
#include <vector>

namespace korvane::archive {

namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint32_t kMax32 = 0xffffffff;

} // namespace

std::string findExtraField(const std::string& extra, std::uint16_t id) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t fieldId = le16(p + at);
        const std::size_t length = le16(p + at + 2);
        if (at + 4 + length > extra.size())
            break;
        if (fieldId == id)
            return extra.substr(at + 4, length);
        at += 4 + length;
    }
    return {};
}

CentralDirectory::CentralDirectory(const ArchiveFile& file) : m_file(file), m_reader(file) {
    // The end record sits in the last 22 bytes plus at most a 65535-byte comment. The last
    // candidate that leads to a directory wins, as a comment may itself hold the signature.
    const std::int64_t size = file.size();
    if (size < static_cast<std::int64_t>(kEndRecordSize))
        throw ArchiveError("End of central directory record not found");
    const std::int64_t tailStart = std::max<std::int64_t>(0, size - 65535 - kEndRecordSize);
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - tailStart));
    file.readAt(tailStart, tail.data(), tail.size());
    bool sawEndRecord = false;
    for (std::int64_t i = static_cast<std::int64_t>(tail.size() - kEndRecordSize); i >= 0; --i) {
        if (le32(tail.data() + i) != signature::kEndRecord)
            continue;
        sawEndRecord = true;
        if (tryEndRecord(tailStart + i))
            return;
    }
    throw ArchiveError(sawEndRecord ? "Central directory not found"
                                    : "End of central directory record not found");
}

bool CentralDirectory::tryEndRecord(std::int64_t position) {
    const unsigned char* end = m_reader.view(position, kEndRecordSize);
    std::uint64_t directorySize = le32(end + 12);
    std::uint64_t directoryOffset = le32(end + 16);
    std::int64_t directoryEnd = position;
    std::uint64_t entries = le16(end + 10);
    bool zip64 = false;

    // Zip64: the locator just before the end record points at the Zip64 end record.
    if (position >= 20) {
        const unsigned char* locator = m_reader.view(position - 20, 20);
        if (locator && le32(locator) == signature::kZip64Locator) {
            const std::int64_t recorded = static_cast<std::int64_t>(le64(locator + 8));
            for (std::int64_t at : {recorded, position - 20 - 56}) {
                const unsigned char* record = m_reader.view(at, 56);
                if (record && le32(record) == signature::kZip64EndRecord) {
                    entries = le64(record + 32);
                    directorySize = le64(record + 40);
                    directoryOffset = le64(record + 48);
                    directoryEnd = at;
                    zip64 = true;
                    break;
                }
            }
        }
    }
    if (directorySize > static_cast<std::uint64_t>(directoryEnd))
        return false;
    // Where the directory is recorded to start, or, for an archive with data prepended (a
    // self-extractor stub), where it must start given its size.
    const std::int64_t actualStart = directoryEnd - static_cast<std::int64_t>(directorySize);
    for (std::int64_t start : {static_cast<std::int64_t>(directoryOffset), actualStart}) {
        if (start < 0 || start > directoryEnd)
            continue;
        const unsigned char* first = m_reader.view(start, 4);
        const bool empty = directorySize == 0 && start == directoryEnd;
        if (empty || (first && le32(first) == signature::kCentralHeader)) {
            m_position = start;
            m_shift = start - static_cast<std::int64_t>(directoryOffset);
            m_recordedEntries = entries;
            m_zip64 = zip64;
            return true;
        }
    }
    return false;
}

std::uint64_t CentralDirectory::recordedEntries(std::uint64_t walked) const {
    if (!m_zip64 && (walked & 0xffff) == m_recordedEntries)
        return walked;
    // No more than the file has room for: a damaged count can be anything.
    return std::min<std::uint64_t>(m_recordedEntries,
                                   static_cast<std::uint64_t>(m_file.size()) / kCentralHeaderSize);
}

bool CentralDirectory::next(CentralEntry& entry) {
    const unsigned char* p = m_reader.view(m_position, kCentralHeaderSize);
    if (!p || le32(p) != signature::kCentralHeader)
        return false;
    entry.versionMadeBy = le16(p + 4);
    entry.flags = le16(p + 8);
    entry.method = le16(p + 10);
    entry.dosTime = le16(p + 12);
    entry.dosDate = le16(p + 14);
    entry.crc32 = le32(p + 16);
    entry.compressedSize = le32(p + 20);
    entry.uncompressedSize = le32(p + 24);
    const std::size_t nameLength = le16(p + 28);
    const std::size_t extraLength = le16(p + 30);
    const std::size_t commentLength = le16(p + 32);
    entry.externalAttributes = le32(p + 38);
    entry.localHeaderOffset = le32(p + 42);

    const std::size_t variable = nameLength + extraLength;
    const unsigned char* v = m_reader.view(m_position + kCentralHeaderSize, variable);
    if (!v)
        return false;
    entry.name.assign(reinterpret_cast<const char*>(v), nameLength);
    entry.extra.assign(reinterpret_cast<const char*>(v) + nameLength, extraLength);
    m_position += static_cast<std::int64_t>(kCentralHeaderSize + variable + commentLength);

    // Zip64 values stand in their extra field in this order, each only when its 32-bit
    // field is saturated.
    const std::string zip64 = findExtraField(entry.extra, 0x0001);
    const auto* z = reinterpret_cast<const unsigned char*>(zip64.data());
    std::size_t at = 0;
    for (std::uint64_t* field :
         {&entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset}) {
        if (*field == kMax32 && at + 8 <= zip64.size()) {
            *field = le64(z + at);
            at += 8;
        }
    }
    entry.localHeaderOffset += static_cast<std::uint64_t>(m_shift);
    return true;
}

} // namespace korvane::archive
