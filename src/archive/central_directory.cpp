/*
 * Finds the ZIP central directory from its end record and walks its headers one at a time. The
 * constructor scans the file's tail backwards for the end-record signature and passes each
 * candidate to tryEndRecord, which takes Zip64 values where a locator is present and accepts the
 * candidate only when a central header, or an empty directory, sits at the recorded or the derived
 * start. That call sets the position, shift, count and Zip64 flag that next and recordedEntries
 * then use; next moves the position past each record and adds the shift to every local header
 * offset.
 */
#include "archive/central_directory.h"

#include "archive/archive_error.h"

#include <algorithm>
#include <vector>

namespace korvane::archive {

namespace {

constexpr const char* kNoEndRecord = "End of central directory record not found";

} // namespace

CentralDirectory::CentralDirectory(const ArchiveFile& file) : m_file(file), m_reader(file) {
    // The end record sits in the last 22 bytes plus at most a 65535-byte comment. The last
    // candidate that leads to a directory wins, as a comment may itself hold the signature.
    constexpr auto kEndRecordSize = static_cast<std::int64_t>(end_record::kSize);
    const std::int64_t size = file.size();
    if (size < kEndRecordSize)
        throw ArchiveError(kNoEndRecord);
    // Example: a 100000-byte file gives 100000 - 65535 - 22 = 34443; a file under 65557 bytes is
    // read whole from 0.
    const std::int64_t tailStart = std::max<std::int64_t>(
        0, size - static_cast<std::int64_t>(end_record::kMaxComment) - kEndRecordSize);
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - tailStart));
    file.readAt(tailStart, tail.data(), tail.size());
    bool sawEndRecord = false;
    // Starts at the last place a whole 22-byte record fits, so the view in tryEndRecord stays
    // inside the file.
    for (std::int64_t i = static_cast<std::int64_t>(tail.size() - kEndRecordSize); i >= 0; --i) {
        if (le32(tail.data() + i) != signature::kEndRecord)
            continue;
        sawEndRecord = true;
        if (tryEndRecord(tailStart + i))
            return;
    }
    // Tells a file without any signature from one whose signatures all led nowhere.
    throw ArchiveError(sawEndRecord ? "Central directory not found" : kNoEndRecord);
}

bool CentralDirectory::tryEndRecord(std::int64_t position) {
    const unsigned char* end = m_reader.view(position, end_record::kSize);
    std::uint64_t directorySize = le32(end + end_record::kDirectorySize);
    std::uint64_t directoryOffset = le32(end + end_record::kDirectoryOffset);
    // Where the directory must end: the end record, or the Zip64 end record once one is found.
    std::int64_t directoryEnd = position;
    std::uint64_t entries = le16(end + end_record::kEntries);
    bool zip64 = false;

    // Zip64: the locator just before the end record points at the Zip64 end record.
    constexpr auto kLocatorSize = static_cast<std::int64_t>(zip64_locator::kSize);
    if (position >= kLocatorSize) {
        const unsigned char* locator = m_reader.view(position - kLocatorSize, kLocatorSize);
        if (locator && le32(locator) == signature::kZip64Locator) {
            const auto recorded =
                static_cast<std::int64_t>(le64(locator + zip64_locator::kEndRecordOffset));
            const std::int64_t justBefore =
                position - kLocatorSize - static_cast<std::int64_t>(zip64_end_record::kSize);
            // The recorded offset first, then the record placed right before the locator, for an
            // archive whose offsets are moved by prepended data.
            for (std::int64_t at : {recorded, justBefore}) {
                const unsigned char* record = m_reader.view(at, zip64_end_record::kSize);
                if (record && le32(record) == signature::kZip64EndRecord) {
                    entries = le64(record + zip64_end_record::kEntries);
                    directorySize = le64(record + zip64_end_record::kDirectorySize);
                    directoryOffset = le64(record + zip64_end_record::kDirectoryOffset);
                    directoryEnd = at;
                    zip64 = true;
                    break;
                }
            }
        }
    }
    // A directory cannot be larger than the bytes before its end.
    if (directorySize > static_cast<std::uint64_t>(directoryEnd))
        return false;
    // Where the directory is recorded to start, or, for an archive with data prepended (a
    // self-extractor stub), where it must start given its size.
    const std::int64_t actualStart = directoryEnd - static_cast<std::int64_t>(directorySize);
    for (std::int64_t start : {static_cast<std::int64_t>(directoryOffset), actualStart}) {
        if (start < 0 || start > directoryEnd)
            continue;
        const unsigned char* first = m_reader.view(start, 4);
        // No header to check when the directory is empty and starts where it ends.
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
    // Example: 70000 entries walked give 70000 & 0xffff = 4464; a recorded 4464 is a wrapped
    // count, so the walk is believed.
    if (!m_zip64 && (walked & 0xffff) == m_recordedEntries)
        return walked;
    // No more than the file has room for: a damaged count can be anything.
    return std::min<std::uint64_t>(m_recordedEntries, static_cast<std::uint64_t>(m_file.size()) /
                                                          central_header::kSize);
}

bool CentralDirectory::next(CentralEntry& entry) {
    namespace at = central_header;
    const unsigned char* p = m_reader.view(m_position, at::kSize);
    // A record past the file's end or without the signature ends the walk.
    if (!p || le32(p) != signature::kCentralHeader)
        return false;
    entry.versionMadeBy = le16(p + at::kVersionMadeBy);
    entry.flags = le16(p + at::kFlags);
    entry.method = le16(p + at::kMethod);
    entry.dosTime = le16(p + at::kTime);
    entry.dosDate = le16(p + at::kDate);
    entry.crc32 = le32(p + at::kCrc32);
    entry.compressedSize = le32(p + at::kCompressedSize);
    entry.uncompressedSize = le32(p + at::kUncompressedSize);
    const std::size_t nameLength = le16(p + at::kNameLength);
    const std::size_t extraLength = le16(p + at::kExtraLength);
    const std::size_t commentLength = le16(p + at::kCommentLength);
    // Every fixed field is read from p before the next view, which may read the buffer again and
    // leave p dangling.
    entry.externalAttributes = le32(p + at::kExternalAttributes);
    entry.localHeaderOffset = le32(p + at::kLocalHeaderOffset);

    const std::size_t variable = nameLength + extraLength;
    // Name and extra come in one view; the comment is only stepped over.
    const unsigned char* v =
        m_reader.view(m_position + static_cast<std::int64_t>(at::kSize), variable);
    if (!v)
        return false;
    entry.name.assign(reinterpret_cast<const char*>(v), nameLength);
    entry.extra.assign(reinterpret_cast<const char*>(v) + nameLength, extraLength);
    m_position += static_cast<std::int64_t>(at::kSize + variable + commentLength);

    // In the order the Zip64 extra field stores them.
    readZip64(entry.extra,
              {&entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset});
    // After readZip64, so a 64-bit offset is moved too.
    entry.localHeaderOffset += static_cast<std::uint64_t>(m_shift);
    return true;
}

} // namespace korvane::archive
