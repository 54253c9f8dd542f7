/*
 * Reads the fixed fields of a local header, finds an extra field by its id in a block of extra
 * fields, and replaces saturated 32-bit sizes or offsets with their 64-bit values from the Zip64
 * field, all little-endian.
 */
#include "archive/zip_format.h"

namespace korvane::archive {

LocalHeader readLocalHeader(const unsigned char* p) {
    namespace at = local_header;
    LocalHeader h;
    h.versionNeeded = le16(p + at::kVersionNeeded);
    h.flags = le16(p + at::kFlags);
    h.method = le16(p + at::kMethod);
    h.modTime = le16(p + at::kTime);
    h.modDate = le16(p + at::kDate);
    h.crc32 = le32(p + at::kCrc32);
    h.compressedSize = le32(p + at::kCompressedSize);
    h.uncompressedSize = le32(p + at::kUncompressedSize);
    h.nameLength = le16(p + at::kNameLength);
    h.extraLength = le16(p + at::kExtraLength);
    return h;
}

std::string_view findExtraField(std::string_view extra, std::uint16_t id) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t fieldId = le16(p + at);
        const std::size_t length = le16(p + at + 2);
        // A field whose length runs past the block ends the search, so a cut block yields empty.
        if (at + 4 + length > extra.size())
            break;
        if (fieldId == id)
            return extra.substr(at + 4, length);
        at += 4 + length;
    }
    return {};
}

void readZip64(std::string_view extra, std::initializer_list<std::uint64_t*> fields) {
    const std::string_view zip64 = findExtraField(extra, extra_id::kZip64);
    const auto* z = reinterpret_cast<const unsigned char*>(zip64.data());
    std::size_t at = 0;
    for (std::uint64_t* field : fields) {
        // Only saturated fields take an 8-byte slot, in order: with just the second field
        // saturated, it reads bytes 0 to 7.
        if (*field == kSaturated32 && at + 8 <= zip64.size()) {
            *field = le64(z + at);
            at += 8;
        }
    }
}

} // namespace korvane::archive
