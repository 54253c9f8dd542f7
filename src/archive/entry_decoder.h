#pragma once

#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "inflate/inflater.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane::inflate {
class TwoPartBudget;
struct TwoPartPlan;
} // namespace korvane::inflate

namespace korvane::archive {

// From this size on, a deflated entry's checksum and writes run on a thread of their own.
inline constexpr std::uint64_t kWriteBehindBytes = 8 * 1024 * 1024;
// From this compressed size on, with ISA-L, a deflated entry is decoded from its start and
// from its middle at once, when a core is free.
inline constexpr std::uint64_t kTwoPartBytes = 8 * 1024 * 1024;
// How many entries this process decoded in two parts, for tests and benchmarks to see it happen.
std::uint64_t entriesDecodedInTwoParts();

// The bytes an entry takes as the decoder reads it: from its local header to the end of its
// name, extra field, data and data descriptor; only the header's fixed part where there is no
// header or no room for the data; none when the header would lie past the archive's end.
struct EntrySpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
std::optional<EntrySpan> entrySpan(const ArchiveFile& archive, HeaderReader& headers,
                                   const CentralEntry& central);

// Where decoded bytes go: a file being written, or nowhere (fd -1) when only testing. Counts
// and checksums what passes, and refuses more than the entry's recorded size.
class CheckedOutput {
public:
    // openAside: a file without a name beside this one, where a large entry may keep bytes
    // aside (-1 when none can be made); none given, nothing is kept aside.
    CheckedOutput(int fd, inflate::Crc32Function crc32, std::function<int()> openAside = {})
        : m_fd(fd), m_openAside(std::move(openAside)), m_crc32(crc32) {}
    void setLimit(std::uint64_t limit) { m_limit = limit; }
    // Once the flag is set, the next bytes fail the entry: an extraction told to stop.
    void stopWhen(const std::atomic<bool>* stop) { m_stop = stop; }
    bool stopped() const { return m_stop != nullptr && m_stop->load(std::memory_order_relaxed); }
    // Throws EntryError.
    void write(const unsigned char* data, std::size_t length) {
        reserve(length);
        put(data, length);
    }
    // The two halves of write, for bytes counted on one thread and written on another:
    // reserve counts them against the limit, put checksums and writes them.
    void reserve(std::size_t length);
    void put(const unsigned char* data, std::size_t length);
    bool discards() const { return m_fd < 0; }
    int fd() const { return m_fd; }
    bool keepsAside() const { return static_cast<bool>(m_openAside); }
    int openAside() const { return m_openAside ? m_openAside() : -1; }
    inflate::Crc32Function crc32() const { return m_crc32; }
    // Bytes the file got by other means, checked; crc: the checksum of everything now.
    void adopt(std::uint64_t length, std::uint32_t crc) {
        reserve(length);
        m_crc = crc;
    }
    // Back to the first `length` bytes written, the checksum then being crc: (0, 0) for the
    // entry decoded once more. Throws EntryError.
    void rewind(std::uint64_t length, std::uint32_t crc);
    std::uint64_t size() const { return m_size; }
    std::uint32_t crc() const { return m_crc; }

private:
    int m_fd;
    std::function<int()> m_openAside;
    inflate::Crc32Function m_crc32;
    const std::atomic<bool>* m_stop = nullptr;
    std::uint64_t m_limit = 0;
    std::uint64_t m_size = 0;
    std::uint32_t m_crc = 0;
};

// Reads an entry's data from its local header on and decodes it (stored, deflate, bzip2)
// into a checked output. One per worker: it owns the buffers.
class EntryDecoder {
public:
    // twoPartBudget: what two-part searches may spend, shared by every decoder of the archive.
    EntryDecoder(const ArchiveFile& archive, inflate::InflateBackend backend,
                 inflate::TwoPartBudget& twoPartBudget);

    // Method, sizes and CRC-32 come from the local header, as Info-ZIP unzip takes them; the
    // central directory's only for an entry whose local header defers them to a data
    // descriptor. Throws EntryError when the entry is damaged or not supported. spareCore: a
    // large entry may be written on a second thread.
    void decode(const CentralEntry& central, CheckedOutput& out, bool spareCore = false);

private:
    // Output: the buffer to fill next(), commit(length) of it, finish() at the end.
    void decodeWith(inflate::Inflater& inflater, const CentralEntry& central, CheckedOutput& out,
                    bool spareCore);
    template <typename P>
    void inflateInTwoParts(inflate::Inflater& inflater, P& pieces, CheckedOutput& out,
                           const inflate::TwoPartPlan& plan);
    template <typename NextPiece>
    void bunzipEntry(CheckedOutput& out, std::uint64_t& remaining, NextPiece& nextPiece);
    std::vector<std::vector<unsigned char>>& behindBuffers();

    const ArchiveFile& m_archive;
    inflate::TwoPartBudget& m_twoPartBudget;
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_out;
    std::vector<std::vector<unsigned char>> m_behind; // made on the first large entry
    inflate::InflateBackend m_backend;
    inflate::Inflater m_inflater;
    std::unique_ptr<inflate::Inflater> m_zlib; // for an entry ISA-L failed, made on the first one
    bool m_inflated = false;          // the entry last decoded was deflated
};

} // namespace korvane::archive
