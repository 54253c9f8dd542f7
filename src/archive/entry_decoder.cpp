#include "archive/entry_decoder.h"

#include "archive/entry_failure.h"
#include "archive/zip_format.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <new>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace korvane::archive {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

constexpr const char* kNoLocalHeader = "damaged: its local header is missing";
constexpr const char* kArchiveEnds = "damaged: the archive ends inside it";
constexpr const char* kDataEndsEarly = "damaged: compressed data ends early";
constexpr const char* kInvalidData = "damaged: invalid compressed data";
constexpr const char* kTooLong = "damaged: more data than its recorded size";
constexpr const char* kWrongSize = "damaged: size does not match";
constexpr const char* kWrongCrc = "damaged: CRC-32 does not match";

} // namespace

void CheckedOutput::write(const unsigned char* data, std::size_t length) {
    if (length > m_limit - m_size)
        failEntry(kTooLong);
    m_crc = static_cast<std::uint32_t>(::crc32(m_crc, data, static_cast<uInt>(length)));
    m_size += length;
    while (m_fd >= 0 && length > 0) {
        const ssize_t n = ::write(m_fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWrite(errno);
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

EntryDecoder::EntryDecoder(const ArchiveFile& archive)
    : m_archive(archive), m_in(kBufferSize), m_out(kBufferSize) {}

void EntryDecoder::decode(const CentralEntry& central, CheckedOutput& out) {
    const std::uint64_t headerAt = central.localHeaderOffset;
    const auto archiveSize = static_cast<std::uint64_t>(m_archive.size());
    // A Zip64 offset can be anything; past the end it would not even be a file offset.
    if (headerAt >= archiveSize)
        failEntry(kNoLocalHeader);
    // The header, its name and extra field and, for a small entry, all of its data in one read.
    const std::size_t first = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBufferSize, local_header::kSize + 1024 + central.compressedSize));
    const std::size_t got =
        m_archive.readAt(static_cast<std::int64_t>(headerAt), m_in.data(), first);
    if (got < local_header::kSize || le32(m_in.data()) != signature::kLocalHeader)
        failEntry(kNoLocalHeader);
    LocalHeader local = readLocalHeader(m_in.data());
    if (local.flags & flag::kEncrypted)
        failEntry(kEncryptedReason);
    const std::uint64_t extraAt = headerAt + local_header::kSize + local.nameLength;
    if (local.flags & flag::kDataDescriptor) {
        local.crc32 = central.crc32;
        local.compressedSize = central.compressedSize;
        local.uncompressedSize = central.uncompressedSize;
    } else if (local.compressedSize == kSaturated32 || local.uncompressedSize == kSaturated32) {
        std::string extra(local.extraLength, '\0');
        if (m_archive.readAt(static_cast<std::int64_t>(extraAt), extra.data(), extra.size()) !=
            extra.size())
            failEntry(kArchiveEnds);
        readZip64(extra, {&local.uncompressedSize, &local.compressedSize});
    }
    const std::uint64_t dataAt = extraAt + local.extraLength;
    std::uint64_t uncompressedSize = local.uncompressedSize;
    const std::uint64_t compressedSize = local.compressedSize;
    if (compressedSize > archiveSize || dataAt + compressedSize > archiveSize)
        failEntry(kArchiveEnds);
    // A stored entry is its own size; unzip goes by the compressed size when the two
    // disagree, and so do we (the CRC-32 still has to match).
    if (local.method == method::kStored)
        uncompressedSize = compressedSize;
    out.setLimit(uncompressedSize);

    // Compressed bytes in pieces: what the first read brought, then buffer-sized reads.
    std::uint64_t remaining = compressedSize;
    std::size_t inAt = 0;
    std::size_t inEnd = 0;
    std::uint64_t position = dataAt;
    if (dataAt - headerAt <= got) {
        inAt = static_cast<std::size_t>(dataAt - headerAt);
        inEnd = got;
        position = headerAt + got;
    }
    auto nextPiece = [&](const unsigned char*& data, std::size_t& length) {
        if (inAt >= inEnd) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, remaining));
            inEnd = m_archive.readAt(static_cast<std::int64_t>(position), m_in.data(), want);
            position += inEnd;
            inAt = 0;
            if (inEnd < want)
                failEntry(kArchiveEnds);
        }
        length = static_cast<std::size_t>(std::min<std::uint64_t>(inEnd - inAt, remaining));
        data = m_in.data() + inAt;
        inAt += length;
        remaining -= length;
    };

    switch (local.method) {
    case method::kStored:
        while (remaining > 0) {
            const unsigned char* data;
            std::size_t length;
            nextPiece(data, length);
            out.write(data, length);
        }
        break;
    case method::kDeflated:
        inflateEntry(out, remaining, nextPiece);
        break;
    case method::kBzip2:
        bunzipEntry(out, remaining, nextPiece);
        break;
    default:
        failEntry("unsupported compression method " + std::to_string(local.method));
    }
    if (out.size() != uncompressedSize)
        failEntry(kWrongSize);
    if (out.crc() != local.crc32)
        failEntry(kWrongCrc);
}

template <typename NextPiece>
void EntryDecoder::inflateEntry(CheckedOutput& out, std::uint64_t& remaining,
                                NextPiece& nextPiece) {
    z_stream z{};
    if (::inflateInit2(&z, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { ::inflateEnd(&z); }
    } end{z};
    bool outputFull = false;
    for (;;) {
        // With its input used up, inflate may still hold output that did not fit the last
        // time; only a call that could not fill the buffer shows the data ended.
        if (z.avail_in == 0 && remaining == 0 && !outputFull)
            failEntry(kDataEndsEarly);
        if (z.avail_in == 0 && remaining > 0) {
            const unsigned char* data;
            std::size_t length;
            nextPiece(data, length);
            z.next_in = const_cast<Bytef*>(data);
            z.avail_in = static_cast<uInt>(length);
        }
        z.next_out = m_out.data();
        z.avail_out = static_cast<uInt>(m_out.size());
        const int rc = ::inflate(&z, Z_NO_FLUSH);
        outputFull = z.avail_out == 0;
        out.write(m_out.data(), m_out.size() - z.avail_out);
        if (rc == Z_STREAM_END)
            return;
        if (rc == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            failEntry(kInvalidData);
    }
}

template <typename NextPiece>
void EntryDecoder::bunzipEntry(CheckedOutput& out, std::uint64_t& remaining, NextPiece& nextPiece) {
    bz_stream b{};
    if (::BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK)
        throw std::bad_alloc();
    struct End {
        bz_stream& b;
        ~End() { ::BZ2_bzDecompressEnd(&b); }
    } end{b};
    for (;;) {
        if (b.avail_in == 0) {
            if (remaining == 0)
                failEntry(kDataEndsEarly);
            const unsigned char* data;
            std::size_t length;
            nextPiece(data, length);
            b.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
            b.avail_in = static_cast<unsigned>(length);
        }
        b.next_out = reinterpret_cast<char*>(m_out.data());
        b.avail_out = static_cast<unsigned>(m_out.size());
        const int rc = ::BZ2_bzDecompress(&b);
        out.write(m_out.data(), m_out.size() - b.avail_out);
        if (rc == BZ_STREAM_END)
            return;
        if (rc == BZ_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != BZ_OK)
            failEntry(kInvalidData);
    }
}

} // namespace korvane::archive
