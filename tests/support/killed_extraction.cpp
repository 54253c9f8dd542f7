/*
 * Builds a ZIP of one deflated entry of zeros from a single compressed MiB block repeated,
 * recognises the extraction's temporary names, and kills a running extract once the platform's
 * writesInto reports a large enough file. The archive is laid out in memory as local header,
 * repeated blocks, central directory and end record. The CRC is combined per MiB rather than
 * computed over the whole size, so the zeros are never held.
 */
#include "killed_extraction.h"

#include "child_process.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <zlib.h>

namespace korvane::test {

namespace {

constexpr std::uint64_t kChunk = 1 << 20;

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint64_t value) {
    put16(out, static_cast<unsigned>(value & 0xffff));
    put16(out, static_cast<unsigned>((value >> 16) & 0xffff));
}

// A MiB of zeros as deflate blocks that end on a byte and need nothing before them, then the
// empty last block.
std::pair<std::string, std::string> zeroBlocks() {
    // Negative window bits give raw deflate with no zlib wrapper, which is the form ZIP stores.
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string zeros(kChunk, '\0');
    std::string out(kChunk, '\0');
    auto run = [&](int flush, Bytef* in, uInt length) {
        z.next_in = in;
        z.avail_in = length;
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        return out.substr(0, out.size() - z.avail_out);
    };
    // Z_FULL_FLUSH ends the output on a byte boundary and drops the dictionary, so this block can
    // be placed after itself any number of times.
    const std::string block = run(Z_FULL_FLUSH, reinterpret_cast<Bytef*>(zeros.data()), kChunk);
    // Z_FINISH with no input adds only the final, empty block that closes the stream.
    const std::string last = run(Z_FINISH, nullptr, 0);
    deflateEnd(&z);
    return {block, last};
}

} // namespace

std::string zerosArchive(const std::string& name, std::uint64_t size) {
    const auto [block, last] = zeroBlocks();
    const std::string zeros(kChunk, '\0');
    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kChunk);
    uLong crc = 0;
    std::string data;
    // One block per started MiB: size 3 MiB gives three blocks, and crc32_combine extends the CRC
    // each time as if one more MiB of zeros followed.
    for (std::uint64_t at = 0; at < size; at += kChunk) {
        data += block;
        crc = crc32_combine(crc, chunkCrc, static_cast<z_off_t>(kChunk));
    }
    data += last;
    // Builds the local header when central is false and the central-directory header when true.
    // Both carry the same CRC, compressed size, uncompressed size and name, and the central one
    // adds version-made-by and attributes. Method 8 is deflate, and the sizes go into 32-bit
    // fields.
    auto header = [&](bool central) {
        std::string out;
        put32(out, central ? 0x02014b50 : 0x04034b50);
        if (central)
            put16(out, 0x031e);
        put16(out, 20);
        put16(out, 0);
        put16(out, 8);
        put16(out, 0x6000);
        put16(out, 0x5a21);
        put32(out, crc);
        put32(out, data.size());
        put32(out, size);
        put16(out, static_cast<unsigned>(name.size()));
        put16(out, 0);
        if (central) {
            put16(out, 0);
            put16(out, 0);
            put16(out, 0);
            // Unix file mode in the high half of the external attributes.
            put32(out, std::uint64_t{0100644} << 16);
            put32(out, 0);
        }
        return out + name;
    };
    // The central directory starts right after the entry's data, and that offset is what the end
    // record gives.
    std::string archive = header(false) + data;
    const std::string directory = header(true);
    const std::size_t directoryAt = archive.size();
    archive += directory;
    // End-of-central-directory record: disk numbers, one entry on this disk and in all, directory
    // size and offset, no comment.
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, 1);
    put16(archive, 1);
    put32(archive, directory.size());
    put32(archive, directoryAt);
    put16(archive, 0);
    return archive;
}

bool isTemporaryOf(const std::string& name, int pid) {
    const std::string prefix = ".korvane-";
    if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
        return false;
    std::size_t at = prefix.size();
    // Each turn moves past the next dash, so three turns put at on the PID field; npos + 1 wraps
    // to 0, which the next line reads as not found. Example: ".korvane-m-b-s-1f-….tmp" with pid 31
    // gives "1f", equal to hex.
    for (int field = 0; field < 3 && at != std::string::npos; ++field)
        at = name.find('-', at) + 1;
    const std::size_t end = at == 0 ? std::string::npos : name.find('-', at);
    if (end == std::string::npos)
        return false;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(pid));
    return name.substr(at, end - at) == hex;
}

int killMidEntry(const std::string& cli, const std::string& archive, const std::string& folder,
                 std::uint64_t bytes) {
    // The child runs with the archive's folder as its working folder.
    ChildProcess child(cli, {"extract", archive, folder},
                       std::filesystem::path(archive).parent_path().string());
    const int pid = child.pid();
    // Polls every 500 µs for up to 30 s. It returns the pid only if the wait reports the child
    // killed, and 0 when the child ended first or the deadline passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (detail::writesInto(pid, folder, bytes)) {
            child.kill();
            return child.wait().killed ? pid : 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return 0;
}

} // namespace korvane::test
