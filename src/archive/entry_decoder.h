#pragma once

#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/checked_output.h"
#include "inflate/bzip2_decoder.h"
#include "inflate/inflate_loop.h"
#include "inflate/inflater.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvane::inflate {
class TwoPartBudget;
struct TwoPartPlan;
} // namespace korvane::inflate

namespace korvane::archive {

struct EntryData;
class CompressedPieces;

// From this size on, a deflated entry's checksum and writes run on a thread of their own.
inline constexpr std::uint64_t kWriteBehindBytes = 8 * 1024 * 1024;
// From this compressed size on, with ISA-L, a deflated entry is decoded from its start and
// from its middle at once, when a core is free.
inline constexpr std::uint64_t kTwoPartBytes = 8 * 1024 * 1024;
// How many entries this process decoded in two parts, for tests and benchmarks to see it happen.
std::uint64_t entriesDecodedInTwoParts();
// From this recorded size on, a bzip2 entry's later blocks are decoded on idle cores.
inline constexpr std::uint64_t kBzip2AheadBytes = 2 * 1024 * 1024;

// The bytes an entry takes as the decoder reads it: from its local header to the end of its
// name, extra field, data and data descriptor; only the header's fixed part where there is no
// header or no room for the data; none when the header would lie past the archive's end.
struct EntrySpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
std::optional<EntrySpan> entrySpan(const ArchiveFile& archive, HeaderReader& headers,
                                   const CentralEntry& central);

// The most an entry writes: the decoder stops at the size its local header gives (the data
// descriptor's, a Zip64 one, a stored entry's compressed size); an entry without a local
// header writes nothing.
std::uint64_t mostWritten(const ArchiveFile& archive, HeaderReader& headers,
                          const CentralEntry& central);

// Reads an entry's data from its local header on and decodes it (stored, deflate, bzip2)
// into a checked output. One per worker: it owns the buffers.
class EntryDecoder {
public:
    // twoPartBudget: what two-part searches may spend, shared by every decoder of the archive.
    // idleCores: how many cores have nothing to do now, for a large bzip2 entry's blocks.
    EntryDecoder(const ArchiveFile& archive, inflate::InflateBackend backend,
                 inflate::TwoPartBudget& twoPartBudget, inflate::IdleCores idleCores = {});

    // Method, sizes and CRC-32 come from the local header, as Info-ZIP unzip takes them; the
    // central directory's only for an entry whose local header defers them to a data
    // descriptor. Throws EntryError when the entry is damaged or not supported. spareCore: a
    // large entry may be written on a second thread.
    void decode(const CentralEntry& central, CheckedOutput& out, bool spareCore = false);

private:
    using Pieces = inflate::Pieces<CompressedPieces>;

    void decodeWith(inflate::Inflater& inflater, const CentralEntry& central, CheckedOutput& out,
                    bool spareCore);
    // The local header read, with the first of the data where it fits into the same read.
    EntryData locate(const CentralEntry& central);
    void inflateEntry(inflate::Inflater& inflater, CompressedPieces& next, const EntryData& data,
                      CheckedOutput& out, bool spareCore);
    void inflateInTwoParts(inflate::Inflater& inflater, Pieces& pieces, CheckedOutput& out,
                           const inflate::TwoPartPlan& plan);
    void bunzipEntry(const EntryData& data, CheckedOutput& out, bool spareCore);
    std::vector<std::vector<unsigned char>>& behindBuffers();

    const ArchiveFile& m_archive;
    inflate::TwoPartBudget& m_twoPartBudget;
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_out;
    std::vector<std::vector<unsigned char>> m_behind; // made on the first large entry
    inflate::InflateBackend m_backend;
    inflate::Inflater m_inflater;
    std::unique_ptr<inflate::Inflater> m_zlib; // for an entry ISA-L failed, made on the first one
    std::unique_ptr<inflate::Bzip2Decoder> m_bzip2; // made on the first bzip2 entry
    inflate::IdleCores m_idleCores;
    bool m_inflated = false; // the entry last decoded was deflated
};

} // namespace korvane::archive
