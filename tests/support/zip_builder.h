#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

constexpr std::uint16_t kMadeOnUnix = 0x031e; // Info-ZIP on Unix, ZIP format version 3.0
constexpr std::uint16_t kMadeOnDos = 0x0014;
constexpr std::uint16_t kMadeOnNtfs = 0x0b14;

// One entry as the builder writes it; every field a real tool might vary.
struct ZipEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 8; // 8 deflate (compressed here), 0 stored, others stored raw
    std::uint16_t flags = 0;  // extra bits such as 0x0800 (UTF-8) or 0x0001 (encrypted)
    std::uint16_t versionMadeBy = kMadeOnUnix;
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t dosTime = 0x6000; // 12:00:00
    std::uint16_t dosDate = 0x5a21; // 2025-01-01
    std::string localExtra;
    std::string centralExtra;
    bool dataDescriptor = false; // sizes and CRC-32 after the data, zero in the local header
    bool descriptorSignature = true;
    bool zip64 = false;                 // sizes in Zip64 extra fields
    std::optional<std::uint32_t> crc32; // a wrong one, for damage
    std::optional<std::string> rawData; // the stored bytes as given, instead of compressing
    std::optional<std::uint64_t> recordedOffset; // a local header offset, in a Zip64 field
};

// Where the parts of the last built archive lie, for tests that cut or damage it.
struct ZipLayout {
    std::vector<std::size_t> localHeader;
    std::vector<std::size_t> dataStart;
    std::vector<std::size_t> dataEnd;
    std::size_t centralDirectory = 0;
    std::size_t endRecord = 0;
};

// Builds ZIP archives on zlib, so tests make their fixtures instead of storing blobs.
class ZipBuilder {
public:
    ZipBuilder& add(ZipEntry entry);
    ZipBuilder& file(const std::string& name, const std::string& data);
    ZipBuilder& folder(const std::string& name);
    ZipBuilder& symlink(const std::string& name, const std::string& target);
    // Bytes before the first entry, as a self-extractor stub puts there.
    ZipBuilder& prefix(const std::string& bytes);

    std::string build();
    const ZipLayout& layout() const { return m_layout; }

private:
    std::vector<ZipEntry> m_entries;
    std::string m_prefix;
    ZipLayout m_layout;
};

// Zip bombs whose entries all decode one shared kernel of compressed data: each local header
// leads past the headers after it to the kernel, in a way the central directory does not show.
enum class KernelReach {
    ExtraField,       // its extra field runs on over them, and the central sizes are 0
    ExtraFieldHonest, // the same, but spaced so the central sizes can be the kernel's own
    StoredBlock,      // its data starts with a stored block over them, which its local
                      // compressed size counts; the central sizes are 0
};
// entries of the kernel (compressed with method 8 or 12) that decodes to data, named
// bomb00.bin, bomb01.bin, ...
std::string sharedKernelArchive(KernelReach reach, std::size_t entries, std::uint16_t method,
                                const std::string& kernel, const std::string& data);

// Dynamic deflate blocks that each decode (one copy of 3 bytes at distance 1), one after the
// other, and then an invalid block. For a search for block starts each is a start to follow to
// that end before refusing it, so the work grows with the square of their number.
std::string decoyBlocks(std::size_t count);
// Raw deflate of stored blocks only, of 65,535 bytes but the last.
std::string storedBlocks(const std::string& data);

// Raw deflate, as zlib makes it with these settings (6 and 0 are zlib's defaults); a stream
// with a preset dictionary is one no ZIP reader can decode.
std::string deflateRaw(const std::string& data, int level = 6, int strategy = 0,
                       const std::string& dictionary = {});
// Bytes that do not compress, the same for the same seed: compressed sizes are predictable.
std::string noise(std::size_t size, std::uint32_t seed);
// Lines of base64-like letters, every eighth a copy of one of the last hundred: it compresses
// to about three quarters, and its matches reach back all over the window.
std::string letterLines(std::size_t size, std::uint32_t seed);
// bzip2 by libbz2 (not in Windows builds), at its largest block size unless told.
std::string bzip2(const std::string& data, int level = 9);
std::uint32_t crc32Of(const std::string& data);
// An extra field: id, length, body.
std::string extraField(std::uint16_t id, const std::string& body);
void putLe16(std::string& out, std::uint16_t value);
void putLe32(std::string& out, std::uint32_t value);
void putLe64(std::string& out, std::uint64_t value);

} // namespace korvane::test
