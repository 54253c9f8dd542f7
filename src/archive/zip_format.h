#pragma once

// The ZIP records as PKWARE's APPNOTE lays them out: offsets and sizes, signatures, flag bits,
// host ids, and the readers that every parser here shares.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace korvane::archive {

inline std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

namespace signature {
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kDigitalSignature = 0x05054b50;
} // namespace signature

// General purpose flag bits.
namespace flag {
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kDataDescriptor = 0x0008; // CRC-32 and sizes follow the data
constexpr std::uint16_t kUtf8 = 0x0800;           // name and comment are UTF-8
} // namespace flag

namespace method {
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kBzip2 = 12;
} // namespace method

// The upper byte of "version made by": the system whose attributes the entry carries.
enum class HostId : std::uint8_t {
    Fat = 0,
    Unix = 3,
    Hpfs = 6,
    Ntfs = 11,
    Vfat = 14,
    MacOsX = 19,
};

namespace extra_id {
constexpr std::uint16_t kZip64 = 0x0001;
constexpr std::uint16_t kExtendedTimestamp = 0x5455;
constexpr std::uint16_t kUnicodePath = 0x7075;
} // namespace extra_id

// A 32-bit size or offset of this value stands in the Zip64 extra field instead.
constexpr std::uint32_t kSaturated32 = 0xffffffff;

namespace local_header {
constexpr std::size_t kSize = 30; // then the name and the extra field
constexpr std::size_t kVersionNeeded = 4;
constexpr std::size_t kFlags = 6;
constexpr std::size_t kMethod = 8;
constexpr std::size_t kTime = 10;
constexpr std::size_t kDate = 12;
constexpr std::size_t kCrc32 = 14;
constexpr std::size_t kCompressedSize = 18;
constexpr std::size_t kUncompressedSize = 22;
constexpr std::size_t kNameLength = 26;
constexpr std::size_t kExtraLength = 28;
} // namespace local_header

namespace central_header {
constexpr std::size_t kSize = 46; // then the name, the extra field and the comment
constexpr std::size_t kVersionMadeBy = 4;
constexpr std::size_t kFlags = 8;
constexpr std::size_t kMethod = 10;
constexpr std::size_t kTime = 12;
constexpr std::size_t kDate = 14;
constexpr std::size_t kCrc32 = 16;
constexpr std::size_t kCompressedSize = 20;
constexpr std::size_t kUncompressedSize = 24;
constexpr std::size_t kNameLength = 28;
constexpr std::size_t kExtraLength = 30;
constexpr std::size_t kCommentLength = 32;
constexpr std::size_t kExternalAttributes = 38;
constexpr std::size_t kLocalHeaderOffset = 42;
} // namespace central_header

namespace end_record {
constexpr std::size_t kSize = 22; // then a comment of up to kMaxComment bytes
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kEntries = 10; // in the whole directory
constexpr std::size_t kDirectorySize = 12;
constexpr std::size_t kDirectoryOffset = 16;
} // namespace end_record

// Just before the end record, pointing at the Zip64 end record.
namespace zip64_locator {
constexpr std::size_t kSize = 20;
constexpr std::size_t kEndRecordOffset = 8;
} // namespace zip64_locator

namespace zip64_end_record {
constexpr std::size_t kSize = 56;
constexpr std::size_t kEntries = 32;
constexpr std::size_t kDirectorySize = 40;
constexpr std::size_t kDirectoryOffset = 48;
} // namespace zip64_end_record

// After the data of an entry with flag::kDataDescriptor, optionally behind its signature.
namespace data_descriptor {
constexpr std::size_t kSize = 12;      // CRC-32 and two 32-bit sizes
constexpr std::size_t kZip64Size = 20; // CRC-32 and two 64-bit sizes
} // namespace data_descriptor

// The fixed part of a local file header.
struct LocalHeader {
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
};

// p holds local_header::kSize bytes, starting with the signature (not checked here).
LocalHeader readLocalHeader(const unsigned char* p);

// The body of the extra field with this id in a block of extra fields, empty when there is
// none or the block breaks off before it.
std::string_view findExtraField(std::string_view extra, std::uint16_t id);

// The Zip64 extended information field of the block holds a 64-bit value for each of the
// fields, in their order, that is saturated (kSaturated32); those are replaced by it. A value
// the field is too short for stays as it was.
void readZip64(std::string_view extra, std::initializer_list<std::uint64_t*> fields);

} // namespace korvane::archive
