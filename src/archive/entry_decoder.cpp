#include "archive/entry_decoder.h"

#include "archive/entry_reason.h"
#include "archive/zip_format.h"
#include "inflate/two_part_decode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace korvane::archive {

namespace {

using inflate::InflateBackend;
using inflate::Inflater;

constexpr std::size_t kBehindSlots = 3;

std::atomic<std::uint64_t> twoPartDecodes{0};

// The second part is kept in a file of its own until it moves into place.
bool roomForTwoParts(int fd, std::uint64_t size) {
    struct statvfs fs {};
    return size < (std::uint64_t{1} << 60) && ::fstatvfs(fd, &fs) == 0 &&
           static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize / 2 > size;
}

// Decoded bytes written from one buffer on this thread, as they come.
class WriteInPlace {
public:
    WriteInPlace(CheckedOutput& out, std::vector<unsigned char>& buffer)
        : m_out(out), m_buffer(buffer) {}
    unsigned char* next() { return m_buffer.data(); }
    void commit(std::size_t length) { m_out.write(m_buffer.data(), length); }
    void finish() {}

private:
    CheckedOutput& m_out;
    std::vector<unsigned char>& m_buffer;
};

// The same for a large entry: a ring of full buffers on their way to the output, checksummed
// and written on a second thread while the next one inflates. Inflate keeps one core busy,
// and on one large entry the other cores would sit idle.
class WriteBehind {
public:
    WriteBehind(CheckedOutput& out, std::vector<std::vector<unsigned char>>& buffers)
        : m_out(out), m_buffers(buffers), m_lengths(buffers.size()), m_thread([this] { run(); }) {}
    ~WriteBehind() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // A buffer to fill, once the writer has given one back. Throws what the writer met.
    unsigned char* next() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_full < m_buffers.size() || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_buffers[m_head].data();
    }
    // Throws EntryError past the entry's size.
    void commit(std::size_t length) {
        m_out.reserve(length);
        {
            std::lock_guard lock(m_mutex);
            m_lengths[m_head] = length;
            m_head = (m_head + 1) % m_buffers.size();
            ++m_full;
        }
        m_changed.notify_all();
    }
    // Until everything committed is written.
    void finish() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_full == 0 || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_full > 0 || m_closing; });
            if (m_full == 0)
                return;
            const std::size_t slot = (m_head + m_buffers.size() - m_full) % m_buffers.size();
            lock.unlock();
            try {
                m_out.put(m_buffers[slot].data(), m_lengths[slot]);
            } catch (...) {
                lock.lock();
                m_failure = std::current_exception();
                m_changed.notify_all();
                return;
            }
            lock.lock();
            --m_full;
            m_changed.notify_all();
        }
    }

    CheckedOutput& m_out;
    std::vector<std::vector<unsigned char>>& m_buffers;
    std::vector<std::size_t> m_lengths;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_head = 0; // the next buffer to fill
    std::size_t m_full = 0; // filled and not yet written, the oldest at m_head - m_full
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::thread m_thread; // last: it starts once the rest is ready
};

// A bzip2 decode's output, written in place or behind.
template <typename Output> class BzipInto final : public inflate::Bzip2Output {
public:
    explicit BzipInto(Output& out) : m_out(out) {}
    unsigned char* next() override { return m_out.next(); }
    void commit(std::size_t length) override { m_out.commit(length); }

private:
    Output& m_out;
};

// True at the stream's end, false at the input's limit; a stream damaged or cut short fails
// the entry.
template <typename P, typename Output>
bool inflateOrFail(Inflater& inflater, P& pieces, Output& output) {
    switch (inflate::inflatePieces(inflater, pieces, output, kBufferSize)) {
    case inflate::InflateResult::Ended:
        return true;
    case inflate::InflateResult::AtLimit:
        return false;
    case inflate::InflateResult::EndedEarly:
        failEntry(EntryReason::DataEndsEarly);
    case inflate::InflateResult::Damaged:
        break;
    }
    failEntry(EntryReason::InvalidData);
}

// The local header at headerAt with the CRC-32 and sizes the decoder goes by: the central
// directory's when the header leaves them to a data descriptor, else its own, Zip64 ones read
// from its extra field. False when that extra field runs past the archive's end.
bool readDecodedSizes(const ArchiveFile& archive, const CentralEntry& central,
                      std::uint64_t headerAt, LocalHeader& local) {
    if (local.flags & flag::kDataDescriptor) {
        local.crc32 = central.crc32;
        local.compressedSize = central.compressedSize;
        local.uncompressedSize = central.uncompressedSize;
    } else if (local.compressedSize == kSaturated32 || local.uncompressedSize == kSaturated32) {
        std::string extra(local.extraLength, '\0');
        const std::uint64_t extraAt = headerAt + local_header::kSize + local.nameLength;
        if (archive.readAt(static_cast<std::int64_t>(extraAt), extra.data(), extra.size()) !=
            extra.size())
            return false;
        readZip64(extra, {&local.uncompressedSize, &local.compressedSize});
    }
    return true;
}

} // namespace

// Where an entry's data lies and what it decodes to, by its local header.
struct EntryData {
    std::uint64_t headerAt = 0;
    std::size_t firstRead = 0; // the bytes from headerAt on that the decoder's buffer holds
    LocalHeader local;         // with the sizes and CRC-32 the decoder goes by
    std::uint64_t dataAt = 0;
    std::uint64_t uncompressedSize = 0;
};

// Compressed bytes in pieces: what the first read brought, then buffer-sized reads.
class CompressedPieces {
public:
    CompressedPieces(const ArchiveFile& archive, std::vector<unsigned char>& buffer,
                     const EntryData& data)
        : remaining(data.local.compressedSize), m_archive(archive), m_buffer(buffer),
          m_position(data.dataAt) {
        if (data.dataAt - data.headerAt <= data.firstRead) {
            m_at = static_cast<std::size_t>(data.dataAt - data.headerAt);
            m_end = data.firstRead;
            m_position = data.headerAt + data.firstRead;
        }
    }
    void operator()(const unsigned char*& data, std::size_t& length) {
        if (m_at >= m_end) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, remaining));
            m_end = m_archive.readAt(static_cast<std::int64_t>(m_position), m_buffer.data(), want);
            m_position += m_end;
            m_at = 0;
            if (m_end < want)
                failEntry(EntryReason::ArchiveEndsInside);
        }
        length = static_cast<std::size_t>(std::min<std::uint64_t>(m_end - m_at, remaining));
        data = m_buffer.data() + m_at;
        m_at += length;
        remaining -= length;
    }

    std::uint64_t remaining;

private:
    const ArchiveFile& m_archive;
    std::vector<unsigned char>& m_buffer;
    std::uint64_t m_position;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
};

namespace {

void copyStored(CompressedPieces& next, CheckedOutput& out) {
    while (next.remaining > 0) {
        const unsigned char* data;
        std::size_t length;
        next(data, length);
        out.write(data, length);
    }
}

} // namespace

std::uint64_t entriesDecodedInTwoParts() {
    return twoPartDecodes;
}

std::optional<EntrySpan> entrySpan(const ArchiveFile& archive, HeaderReader& headers,
                                   const CentralEntry& central) {
    const std::uint64_t headerAt = central.localHeaderOffset;
    const auto archiveSize = static_cast<std::uint64_t>(archive.size());
    if (headerAt >= archiveSize)
        return std::nullopt;
    // Where the decoder finds no header or no room for the data, it reads no more than a header.
    const EntrySpan header{headerAt, std::min(headerAt + local_header::kSize, archiveSize)};
    const unsigned char* p = headers.view(static_cast<std::int64_t>(headerAt), local_header::kSize);
    if (!p || le32(p) != signature::kLocalHeader)
        return header;
    LocalHeader local = readLocalHeader(p);
    if (!readDecodedSizes(archive, central, headerAt, local))
        return header;
    const std::uint64_t dataAt =
        headerAt + local_header::kSize + local.nameLength + local.extraLength;
    if (local.compressedSize > archiveSize || dataAt + local.compressedSize > archiveSize)
        return header;
    // A descriptor at its smallest, without its signature and with 32-bit sizes: never more
    // than it really takes, so sound archives never overlap.
    const std::uint64_t descriptor =
        (local.flags & flag::kDataDescriptor) ? data_descriptor::kSize : 0;
    return EntrySpan{headerAt, std::min(dataAt + local.compressedSize + descriptor, archiveSize)};
}

std::uint64_t mostWritten(const ArchiveFile& archive, HeaderReader& headers,
                          const CentralEntry& central) {
    const std::uint64_t headerAt = central.localHeaderOffset;
    if (headerAt >= static_cast<std::uint64_t>(archive.size()))
        return 0;
    const unsigned char* p = headers.view(static_cast<std::int64_t>(headerAt), local_header::kSize);
    if (!p || le32(p) != signature::kLocalHeader)
        return 0;
    LocalHeader local = readLocalHeader(p);
    if (!readDecodedSizes(archive, central, headerAt, local))
        return 0;
    return local.method == method::kStored ? local.compressedSize : local.uncompressedSize;
}

EntryDecoder::EntryDecoder(const ArchiveFile& archive, InflateBackend backend,
                           inflate::TwoPartBudget& twoPartBudget, inflate::IdleCores idleCores)
    : m_archive(archive), m_twoPartBudget(twoPartBudget), m_in(kBufferSize), m_out(kBufferSize),
      m_backend(backend), m_inflater(backend), m_idleCores(std::move(idleCores)) {}

void EntryDecoder::decode(const CentralEntry& central, CheckedOutput& out, bool spareCore) {
    try {
        decodeWith(m_inflater, central, out, spareCore);
    } catch (const EntryError&) {
        // ISA-L takes some streams that zlib refuses, such as an incomplete Huffman code, and
        // the entry then fails for another reason. zlib's verdict is the one unzip would give.
        if (m_backend != InflateBackend::Isal || !m_inflated || out.stopped())
            throw;
        if (!m_zlib)
            m_zlib = std::make_unique<Inflater>(InflateBackend::Zlib);
        out.rewind(0, 0);
        decodeWith(*m_zlib, central, out, false);
    }
}

void EntryDecoder::decodeWith(Inflater& inflater, const CentralEntry& central, CheckedOutput& out,
                              bool spareCore) {
    m_inflated = false;
    const EntryData data = locate(central);
    out.setLimit(data.uncompressedSize);
    CompressedPieces next(m_archive, m_in, data);
    m_inflated = data.local.method == method::kDeflated;
    switch (data.local.method) {
    case method::kStored:
        copyStored(next, out);
        break;
    case method::kDeflated:
        inflateEntry(inflater, next, data, out, spareCore);
        break;
    case method::kBzip2:
        bunzipEntry(data, out, spareCore);
        break;
    default:
        failEntry(EntryReason::UnsupportedMethod, data.local.method);
    }
    if (out.size() != data.uncompressedSize)
        failEntry(EntryReason::WrongSize);
    if (out.crc() != data.local.crc32)
        failEntry(EntryReason::WrongCrc);
}

EntryData EntryDecoder::locate(const CentralEntry& central) {
    EntryData data;
    data.headerAt = central.localHeaderOffset;
    const auto archiveSize = static_cast<std::uint64_t>(m_archive.size());
    // A Zip64 offset can be anything; past the end it would not even be a file offset.
    if (data.headerAt >= archiveSize)
        failEntry(EntryReason::NoLocalHeader);
    // The header, its name and extra field and, for a small entry, all of its data in one read.
    const std::size_t first = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBufferSize, local_header::kSize + 1024 + central.compressedSize));
    data.firstRead = m_archive.readAt(static_cast<std::int64_t>(data.headerAt), m_in.data(), first);
    if (data.firstRead < local_header::kSize || le32(m_in.data()) != signature::kLocalHeader)
        failEntry(EntryReason::NoLocalHeader);
    LocalHeader& local = data.local;
    local = readLocalHeader(m_in.data());
    if (local.flags & flag::kEncrypted)
        failEntry(EntryReason::Encrypted);
    if (!readDecodedSizes(m_archive, central, data.headerAt, local))
        failEntry(EntryReason::ArchiveEndsInside);
    data.dataAt = data.headerAt + local_header::kSize + local.nameLength + local.extraLength;
    if (local.compressedSize > archiveSize || data.dataAt + local.compressedSize > archiveSize)
        failEntry(EntryReason::ArchiveEndsInside);
    // A stored entry is its own size; unzip goes by the compressed size when the two
    // disagree, and so do we (the CRC-32 still has to match).
    data.uncompressedSize =
        local.method == method::kStored ? local.compressedSize : local.uncompressedSize;
    return data;
}

// In two parts where a core is free and the entry is worth it, else with the writes on a
// second thread for a large entry, else as it comes.
void EntryDecoder::inflateEntry(Inflater& inflater, CompressedPieces& next, const EntryData& data,
                                CheckedOutput& out, bool spareCore) {
    Pieces pieces(next, next.remaining);
    inflater.reset();
    const std::uint64_t searchSteps = m_twoPartBudget.grant();
    const std::uint64_t compressedSize = data.local.compressedSize;
    if (spareCore && !out.discards() && out.keepsAside() && &inflater == &m_inflater &&
        m_backend == InflateBackend::Isal && compressedSize >= kTwoPartBytes && searchSteps > 0 &&
        roomForTwoParts(out.fd(), data.uncompressedSize)) {
        const inflate::TwoPartPlan plan{.dataAt = data.dataAt,
                                        .compressedSize = compressedSize,
                                        .uncompressedSize = data.uncompressedSize,
                                        .crc32 = data.local.crc32,
                                        .fromByte = compressedSize / 2,
                                        .fd = out.fd(),
                                        .searchSteps = searchSteps};
        inflateInTwoParts(inflater, pieces, out, plan);
    } else if (spareCore && !out.discards() && data.uncompressedSize >= kWriteBehindBytes) {
        WriteBehind behind(out, behindBuffers());
        inflateOrFail(inflater, pieces, behind);
    } else {
        WriteInPlace direct(out, m_out);
        inflateOrFail(inflater, pieces, direct);
    }
}

// Up to the block start the second part begins at, then join the two; anything amiss there,
// and this part decodes on to the end as if alone.
void EntryDecoder::inflateInTwoParts(Inflater& inflater, Pieces& pieces, CheckedOutput& out,
                                     const inflate::TwoPartPlan& plan) {
    WriteInPlace direct(out, m_out);
    const int aside = out.openAside();
    if (aside < 0) {
        inflateOrFail(inflater, pieces, direct);
        return;
    }
    auto read = [this](std::uint64_t at, unsigned char* data, std::size_t length) {
        return m_archive.readAt(static_cast<std::int64_t>(at), data, length) == length;
    };
    inflate::TwoPartDecode second(read, plan, out.crc32(), aside, m_twoPartBudget);
    pieces.limit(plan.fromByte);
    if (inflateOrFail(inflater, pieces, direct))
        return;
    if (const auto stop = second.start()) {
        pieces.limit((*stop + 7) / 8);
        if (inflateOrFail(inflater, pieces, direct))
            return;
        std::uint64_t held = 0;
        if (inflater.atBlockStart(held) && 8 * pieces.taken() - held == *stop) {
            const std::uint64_t written = out.size();
            const std::uint32_t crc = out.crc();
            if (const auto whole = second.join(written, crc)) {
                out.adopt(plan.uncompressedSize - written, *whole);
                ++twoPartDecodes;
                return;
            }
            out.rewind(written, crc);
        }
    }
    second.stop();
    pieces.unlimit();
    inflateOrFail(inflater, pieces, direct);
}

std::vector<std::vector<unsigned char>>& EntryDecoder::behindBuffers() {
    if (m_behind.empty()) {
        m_behind.resize(kBehindSlots);
        for (auto& buffer : m_behind)
            buffer.resize(kBufferSize);
    }
    return m_behind;
}

void EntryDecoder::bunzipEntry(const EntryData& data, CheckedOutput& out, bool spareCore) {
    if (!m_bzip2)
        m_bzip2 = std::make_unique<inflate::Bzip2Decoder>();
    // What the first read brought is taken from there; helper threads read alongside.
    const std::uint64_t size = data.local.compressedSize;
    const std::uint64_t inFirst = std::min<std::uint64_t>(
        data.firstRead - std::min<std::uint64_t>(data.firstRead, data.dataAt - data.headerAt),
        size);
    const unsigned char* first = m_in.data() + (data.dataAt - data.headerAt);
    const inflate::ReadAt read = [&](std::uint64_t at, unsigned char* to, std::size_t length) {
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - at));
        if (at + length <= inFirst) {
            std::memcpy(to, first + at, length);
            return length;
        }
        return m_archive.readAt(static_cast<std::int64_t>(data.dataAt + at), to, length);
    };
    const bool ahead = spareCore && m_idleCores && data.uncompressedSize >= kBzip2AheadBytes;
    const inflate::IdleCores none;
    inflate::Bzip2Result result;
    if (ahead && !out.discards()) {
        WriteBehind behind(out, behindBuffers());
        BzipInto into(behind);
        result = m_bzip2->decode(read, size, into, m_idleCores);
        if (result == inflate::Bzip2Result::Ended)
            behind.finish();
    } else {
        WriteInPlace direct(out, m_out);
        BzipInto into(direct);
        result = m_bzip2->decode(read, size, into, ahead ? m_idleCores : none);
    }
    switch (result) {
    case inflate::Bzip2Result::Ended:
        return;
    case inflate::Bzip2Result::EndedEarly:
        failEntry(EntryReason::DataEndsEarly);
    case inflate::Bzip2Result::Randomised:
        failEntry(EntryReason::RandomisedBzip2);
    case inflate::Bzip2Result::Damaged:
        break;
    }
    failEntry(EntryReason::InvalidData);
}

} // namespace korvane::archive
