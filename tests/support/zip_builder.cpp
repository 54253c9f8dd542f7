/*
 * Builds ZIP archives and raw compressed streams in memory for tests. ZipBuilder collects ZipEntry
 * values through add and its file, folder and symlink helpers; build then writes each local
 * header, data and optional descriptor in order while gathering central records on the side, and
 * ends with the central directory and end record, noting in m_layout where each part landed. Free
 * functions give deflate and bzip2 output, hand-built deflate blocks, archives whose entries all
 * overlap one compressed kernel, and filler data reproducible from a seed.
 */
#include "zip_builder.h"

#include <algorithm>
#include <bzlib.h>
#include <cstdio>
#include <stdexcept>
#include <zlib.h>

namespace korvane::test {

// Little-endian, as every ZIP field is: 0x1234 appends 0x34 then 0x12. The wider forms are built
// from two halves, low half first.
void putLe16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

void putLe32(std::string& out, std::uint32_t value) {
    putLe16(out, static_cast<std::uint16_t>(value & 0xffff));
    putLe16(out, static_cast<std::uint16_t>(value >> 16));
}

void putLe64(std::string& out, std::uint64_t value) {
    putLe32(out, static_cast<std::uint32_t>(value & 0xffffffff));
    putLe32(out, static_cast<std::uint32_t>(value >> 32));
}

// An extra field record: a 2-byte id, a 2-byte body length, then the body.
std::string extraField(std::uint16_t id, const std::string& body) {
    std::string out;
    putLe16(out, id);
    putLe16(out, static_cast<std::uint16_t>(body.size()));
    return out + body;
}

// zlib's CRC-32 from an initial 0, the checksum ZIP headers hold for uncompressed data.
std::uint32_t crc32Of(const std::string& data) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Negative window bits give raw deflate with no zlib header or Adler-32 trailer, as ZIP stores it.
// A non-empty dictionary primes the window, so the output decodes only with the same dictionary.
// The buffer is deflateBound plus slack so one Z_FINISH call completes; any result other than
// Z_STREAM_END throws after the stream is freed.
std::string deflateRaw(const std::string& data, int level, int strategy,
                       const std::string& dictionary) {
    z_stream z{};
    if (::deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    if (!dictionary.empty())
        ::deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                               static_cast<uInt>(dictionary.size()));
    std::string out(::deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    ::deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

// Room of size plus 1% plus 600 bytes is the bound bzlib gives for one-call compression; block
// size 9, no verbosity and work factor 0 for the default. length comes back as the bytes written.
std::string bzip2(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    if (::BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                   static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed");
    out.resize(length);
    return out;
}

namespace {

// A 30-byte local header followed by the one-byte name "a", so each header this writes is 31
// bytes; the 64-bit sizes are cut to 32 bits, and time and date are fixed values.
std::string localHeader(std::uint16_t method, std::uint32_t crc, std::uint64_t compressed,
                        std::uint64_t size, std::uint16_t extraLength) {
    std::string out;
    putLe32(out, 0x04034b50);
    putLe16(out, 20);
    putLe16(out, 0); // flags
    putLe16(out, method);
    putLe16(out, 0x6000);
    putLe16(out, 0x5a21);
    putLe32(out, crc);
    putLe32(out, static_cast<std::uint32_t>(compressed));
    putLe32(out, static_cast<std::uint32_t>(size));
    putLe16(out, 1); // a name of one byte
    putLe16(out, extraLength);
    return out + "a";
}

// A 46-byte central record plus the name, with a Unix regular file's mode 0644 in the high 16 bits
// of the external attributes.
std::string centralHeader(std::uint16_t method, std::uint32_t crc, std::uint64_t compressed,
                          std::uint64_t size, const std::string& name, std::uint64_t offset) {
    std::string out;
    putLe32(out, 0x02014b50);
    putLe16(out, kMadeOnUnix);
    putLe16(out, 20);
    putLe16(out, 0);
    putLe16(out, method);
    putLe16(out, 0x6000);
    putLe16(out, 0x5a21);
    putLe32(out, crc);
    putLe32(out, static_cast<std::uint32_t>(compressed));
    putLe32(out, static_cast<std::uint32_t>(size));
    putLe16(out, static_cast<std::uint16_t>(name.size()));
    putLe16(out, 0); // extra
    putLe16(out, 0); // comment
    putLe16(out, 0); // disk
    putLe16(out, 0); // internal attributes
    putLe32(out, 0100644u << 16);
    putLe32(out, static_cast<std::uint32_t>(offset));
    return out + name;
}

// Bits as deflate packs them: fields from the least significant bit, Huffman codes from the
// most significant.
class BitWriter {
public:
    // Writes count bits of value, least significant first, as deflate packs header fields and
    // extra bits: field(2, 2) writes 0 then 1.
    void field(unsigned value, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    // Writes the low length bits of code, most significant first, as deflate packs Huffman codes.
    void code(unsigned code, unsigned length) {
        while (length-- > 0)
            bit((code >> length) & 1);
    }
    std::string bytes() const { return m_bytes; }

private:
    // Starts a new zero byte at every eighth bit and ORs the bit in at position m_count % 8, so
    // the first bit lands in bit 0 of the first byte.
    void bit(unsigned b) {
        if (m_count % 8 == 0)
            m_bytes += '\0';
        m_bytes.back() = static_cast<char>(m_bytes.back() | (b << (m_count % 8)));
        ++m_count;
    }
    std::string m_bytes;
    std::size_t m_count = 0;
};

// At least two digits: 7 gives bomb07.bin, 123 gives bomb123.bin.
std::string bombName(std::size_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "bomb%02zu.bin", i);
    return name;
}

} // namespace

// Every entry's data ends in the same kernel bytes placed after all headers; the end record counts
// the entries and puts the central directory right after the kernel.
std::string sharedKernelArchive(KernelReach reach, std::size_t entries, std::uint16_t method,
                                const std::string& kernel, const std::string& data) {
    const std::uint32_t crc = crc32Of(data);
    std::string body;
    std::string central;
    if (reach == KernelReach::StoredBlock) {
        // Built from the last entry back: each one's stored block holds everything after it.
        constexpr std::size_t kSpacing = 30 + 1 + 5;
        std::string later;
        std::vector<std::uint32_t> crcs(entries);
        // Entry i's data is a non-final stored block holding every later header and block
        // verbatim, then the kernel, so it decodes to that copy followed by data; its CRC is
        // crc32_combine of the two parts, and its sizes count the block header, copy and kernel.
        // Headers are 31 bytes and block headers 5, so with three entries entry 2's block is empty
        // and entry 0's copies 72 bytes.
        for (std::size_t i = entries; i-- > 0;) {
            std::string block(1, '\0'); // not final, stored
            putLe16(block, static_cast<std::uint16_t>(later.size()));
            // NLEN, the ones' complement of the length, which deflate checks against LEN.
            putLe16(block, static_cast<std::uint16_t>(~later.size()));
            crcs[i] = static_cast<std::uint32_t>(::crc32_combine(crc32Of(later), crc, data.size()));
            later = localHeader(method, crcs[i], block.size() + later.size() + kernel.size(),
                                later.size() + data.size(), 0) +
                    block + later;
        }
        body = later;
        // The central records give sizes 0 and point at each 36-byte slot, named by bombName.
        for (std::size_t i = 0; i < entries; ++i)
            central += centralHeader(method, crcs[i], 0, 0, bombName(i), kSpacing * i);
    } else {
        // Each header's extra field runs from its name to the end of the last slot, so every
        // entry's data begins at the kernel: with 31-byte slots and 3 entries the extra lengths
        // are 62, 31 and 0, all ending at byte 93.
        const bool honest = reach == KernelReach::ExtraFieldHonest;
        // Honest slots are padded to 30 plus the kernel's size and their central records give the
        // real sizes; otherwise slots are 31 bytes with no padding and central sizes are 0.
        const std::size_t spacing = honest ? 30 + kernel.size() : 31;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t offset = spacing * i;
            const std::string header =
                localHeader(method, crc, kernel.size(), data.size(),
                            static_cast<std::uint16_t>(spacing * entries - offset - 31));
            body += header + std::string(spacing - header.size(), '\0');
            central += centralHeader(method, crc, honest ? kernel.size() : 0,
                                     honest ? data.size() : 0, bombName(i), offset);
        }
    }
    // The kernel closes the body, so the central offset written below, body.size(), falls right
    // after it; counts and sizes are cut to 16 and 32 bits.
    body += kernel;
    std::string out = body + central;
    putLe32(out, 0x06054b50);
    putLe16(out, 0);
    putLe16(out, 0);
    putLe16(out, static_cast<std::uint16_t>(entries));
    putLe16(out, static_cast<std::uint16_t>(entries));
    putLe32(out, static_cast<std::uint32_t>(central.size()));
    putLe32(out, static_cast<std::uint32_t>(body.size()));
    putLe16(out, 0);
    return out;
}

// Each block is dynamic-Huffman, its code-length codes giving only symbols 1 and 18 a length of 1,
// so 1 is "0" and 18 is "1". Two 18s zero the first 256 literal/length codes, then three 1s give
// end of block, length code 257 and distance code 0 one bit each. The data is one 3-byte match at
// distance 1 and an end of block: 93 bits for 3 output bytes.
std::string decoyBlocks(std::size_t count) {
    // The order in which deflate sends the code length code lengths.
    static constexpr unsigned kOrder[18] = {16, 17, 18, 0,  8, 7,  9, 6,  10,
                                            5,  11, 4,  12, 3, 13, 2, 14, 1};
    BitWriter w;
    for (std::size_t b = 0; b < count; ++b) {
        w.field(0, 1);  // not final
        w.field(2, 2);  // dynamic codes
        w.field(1, 5);  // 258 literal/length codes
        w.field(0, 5);  // 1 distance code
        w.field(14, 4); // 18 code length code lengths
        for (const unsigned symbol : kOrder)
            w.field(symbol == 1 || symbol == 18 ? 1 : 0, 3); // 1 is "0", 18 is "1"
        w.code(1, 1);
        w.field(138 - 11, 7); // 138 unused literals
        w.code(1, 1);
        w.field(118 - 11, 7); // and 118 more
        w.code(0, 1);         // end of block, length 1: "0"
        w.code(0, 1);         // length 3, length 1: "1"
        w.code(0, 1);         // distance 1, length 1: "0"
        w.code(1, 1);         // length 3
        w.code(0, 1);         // distance 1
        w.code(0, 1);         // end of block
    }
    // A final block of type 3, which deflate reserves, so a decoder reaching it stops with an
    // error.
    w.field(1, 1);
    w.field(3, 2); // no such block type
    return w.bytes();
}

// Splits data into stored blocks of at most 65535 bytes and marks the last final: 70000 bytes give
// a 65535-byte block and a final 4465-byte one. The at == 0 test makes empty data still give one
// final empty block; each header byte is whole since stored blocks begin on a byte boundary.
std::string storedBlocks(const std::string& data) {
    std::string out;
    for (std::size_t at = 0; at < data.size() || at == 0; at += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, data.size() - at);
        out += at + length >= data.size() ? '\1' : '\0';
        putLe16(out, static_cast<std::uint16_t>(length));
        putLe16(out, static_cast<std::uint16_t>(~length));
        out.append(data, at, length);
    }
    return out;
}

// Entries are kept and later written by build in the order added; each call returns the builder
// for chaining.
ZipBuilder& ZipBuilder::add(ZipEntry entry) {
    m_entries.push_back(std::move(entry));
    return *this;
}

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& data) {
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    return add(std::move(entry));
}

// Stored with no data, its attributes carrying Unix mode 040755 in the high half plus the MS-DOS
// directory bit 0x10.
ZipBuilder& ZipBuilder::folder(const std::string& name) {
    ZipEntry entry;
    entry.name = name;
    entry.method = 0;
    entry.externalAttributes = (040755u << 16) | 0x10;
    return add(std::move(entry));
}

// The stored data is the target text, and the high half of the attributes holds Unix mode 0120777,
// the symbolic link type.
ZipBuilder& ZipBuilder::symlink(const std::string& name, const std::string& target) {
    ZipEntry entry;
    entry.name = name;
    entry.data = target;
    entry.method = 0;
    entry.externalAttributes = 0120777u << 16;
    return add(std::move(entry));
}

// Replaces any earlier prefix; build writes it ahead of the first local header.
ZipBuilder& ZipBuilder::prefix(const std::string& bytes) {
    m_prefix = bytes;
    return *this;
}

// A linear congruential generator, multiplier 1103515245 and increment 12345; each byte is the
// state's top 8 bits, so one seed always yields the same bytes.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245 + 12345;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// Lines of 76 letters from a 64-character set plus a newline, 77 bytes each; once more than 100
// lines exist, about one in eight is instead a copy of one of the last 100, giving matches a
// compressor can find within its window. The result is cut to size, so the last line may be
// partial.
std::string letterLines(std::size_t size, std::uint32_t seed) {
    static const char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The multiply spreads nearby seeds apart, and adding 1 keeps seed 0 from a zero state, where
    // xorshift would stay at zero.
    std::uint64_t state = seed * 0x9e3779b97f4a7c15u + 1;
    auto next = [&] { // xorshift64*: an LCG's low bits would repeat within the window
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>((state * 0x2545f4914f6cdd1du) >> 32);
    };
    std::vector<std::size_t> starts;
    std::string out;
    out.reserve(size + 80);
    while (out.size() < size) {
        const std::size_t at = out.size();
        if (starts.size() > 100 && next() % 8 == 0) {
            const std::size_t from = starts[starts.size() - 1 - next() % 100];
            out.append(out, from, 77);
        } else {
            for (int i = 0; i < 76; ++i)
                out += letters[next() % 64];
            out += '\n';
        }
        starts.push_back(at);
    }
    out.resize(size);
    return out;
}

// Writes the prefix, then for each entry its local header, name, extra, data and optional
// descriptor, collecting central records on the side, then the central directory and end record.
// m_layout is reset first and filled with positions in the output, prefix included, while offsets
// written into the archive are counted from the end of the prefix.
std::string ZipBuilder::build() {
    m_layout = {};
    std::string out = m_prefix;
    std::string central;
    for (const auto& e : m_entries) {
        // rawData is written as given; otherwise method 8 is deflated here and any other method
        // stores data unchanged. The CRC, unless overridden, is of the uncompressed data.
        const std::string stored =
            e.rawData ? *e.rawData : (e.method == 8 ? deflateRaw(e.data) : e.data);
        const std::uint32_t crc = e.crc32 ? *e.crc32 : crc32Of(e.data);
        const std::uint16_t flags = e.flags | (e.dataDescriptor ? 0x0008 : 0);
        // Version 4.5 for zip64, 2.0 otherwise.
        const std::uint16_t needed = e.zip64 ? 45 : 20;
        const std::size_t offset = out.size();

        std::string localExtra = e.localExtra;
        std::string centralExtra = e.centralExtra;
        // The zip64 extra holds the uncompressed then compressed size, and in the central copy
        // also the recorded offset when one is given; it goes ahead of any caller's extra. Without
        // zip64, a recorded offset alone goes into an 0x0001 extra.
        if (e.zip64) {
            std::string sizes;
            putLe64(sizes, e.data.size());
            putLe64(sizes, stored.size());
            localExtra = extraField(0x0001, sizes) + localExtra;
            std::string central64 = sizes;
            if (e.recordedOffset)
                putLe64(central64, *e.recordedOffset);
            centralExtra = extraField(0x0001, central64) + centralExtra;
        } else if (e.recordedOffset) {
            std::string offsetField;
            putLe64(offsetField, *e.recordedOffset);
            centralExtra = extraField(0x0001, offsetField) + centralExtra;
        }
        // With zip64 the 32-bit size fields hold 0xffffffff, sending readers to the extra field.
        auto sizeField = [&](std::uint64_t size) -> std::uint32_t {
            if (e.zip64)
                return 0xffffffff;
            return static_cast<std::uint32_t>(size);
        };

        m_layout.localHeader.push_back(offset);
        putLe32(out, 0x04034b50);
        putLe16(out, needed);
        putLe16(out, flags);
        putLe16(out, e.method);
        putLe16(out, e.dosTime);
        putLe16(out, e.dosDate);
        // With a data descriptor the local CRC is 0 and so are the sizes unless zip64, where they
        // stay 0xffffffff; the real values follow the data.
        putLe32(out, e.dataDescriptor ? 0 : crc);
        putLe32(out, e.dataDescriptor && !e.zip64 ? 0 : sizeField(stored.size()));
        putLe32(out, e.dataDescriptor && !e.zip64 ? 0 : sizeField(e.data.size()));
        putLe16(out, static_cast<std::uint16_t>(e.name.size()));
        putLe16(out, static_cast<std::uint16_t>(localExtra.size()));
        out += e.name + localExtra;
        m_layout.dataStart.push_back(out.size());
        out += stored;
        m_layout.dataEnd.push_back(out.size());
        // The descriptor gives the CRC and then the compressed and uncompressed sizes, 8 bytes
        // each under zip64 and 4 otherwise, led by its signature only when descriptorSignature is
        // set.
        if (e.dataDescriptor) {
            if (e.descriptorSignature)
                putLe32(out, 0x08074b50);
            putLe32(out, crc);
            if (e.zip64) {
                putLe64(out, stored.size());
                putLe64(out, e.data.size());
            } else {
                putLe32(out, static_cast<std::uint32_t>(stored.size()));
                putLe32(out, static_cast<std::uint32_t>(e.data.size()));
            }
        }

        putLe32(central, 0x02014b50);
        putLe16(central, e.versionMadeBy);
        putLe16(central, needed);
        putLe16(central, flags);
        putLe16(central, e.method);
        putLe16(central, e.dosTime);
        putLe16(central, e.dosDate);
        putLe32(central, crc);
        putLe32(central, sizeField(stored.size()));
        putLe32(central, sizeField(e.data.size()));
        putLe16(central, static_cast<std::uint16_t>(e.name.size()));
        putLe16(central, static_cast<std::uint16_t>(centralExtra.size()));
        putLe16(central, 0); // comment
        putLe16(central, 0); // disk
        putLe16(central, 0); // internal attributes
        putLe32(central, e.externalAttributes);
        // A recorded offset puts 0xffffffff here with the value in the extra; otherwise the
        // header's position minus the prefix length.
        putLe32(central, e.recordedOffset ? 0xffffffff
                                          : static_cast<std::uint32_t>(offset - m_prefix.size()));
        central += e.name + centralExtra;
    }
    m_layout.centralDirectory = out.size();
    out += central;
    m_layout.endRecord = out.size();
    putLe32(out, 0x06054b50);
    putLe16(out, 0);
    putLe16(out, 0);
    // Disk numbers are 0, entry counts are cut to 16 bits, and the central offset is counted from
    // after the prefix.
    putLe16(out, static_cast<std::uint16_t>(m_entries.size()));
    putLe16(out, static_cast<std::uint16_t>(m_entries.size()));
    putLe32(out, static_cast<std::uint32_t>(central.size()));
    putLe32(out, static_cast<std::uint32_t>(m_layout.centralDirectory - m_prefix.size()));
    putLe16(out, 0);
    return out;
}

} // namespace korvane::test
