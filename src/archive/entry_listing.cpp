#include "archive/entry_listing.h"

#include "archive/archive_error.h"
#include "archive/central_directory.h"

#include <algorithm>
#include <optional>

namespace korvane::archive {

namespace {

constexpr const char* kNoEntries = "No valid zip entries found";
constexpr const char* kEndsInHeader = "Error 2 reading Zip file";
constexpr const char* kEndsInData = "Error 3 reading Zip file";
constexpr const char* kNoSignature = "Error reading Zip File";

constexpr auto kLocalHeaderSize = static_cast<std::int64_t>(local_header::kSize);
constexpr auto kEndRecordSize = static_cast<std::int64_t>(end_record::kSize);

bool endsListing(std::uint32_t sig) {
    return sig == signature::kCentralHeader || sig == signature::kEndRecord ||
           sig == signature::kZip64EndRecord || sig == signature::kZip64Locator ||
           sig == signature::kDigitalSignature;
}

// The first position at or after from where a signature accepted by wanted starts, or -1.
// Small steps through the reader's window: the listing searches again after every broken
// header, and a large fresh read each time makes a file of many of them take minutes.
template <typename Wanted>
std::int64_t findSignature(HeaderReader& reader, std::int64_t size, std::int64_t from,
                           Wanted wanted) {
    constexpr std::int64_t kStep = 4096;
    for (std::int64_t start = from; start + 4 <= size; start += kStep - 3) {
        const auto length = static_cast<std::size_t>(std::min(kStep, size - start));
        const unsigned char* p = reader.view(start, length);
        if (!p)
            return -1;
        for (std::size_t i = 0; i + 4 <= length; ++i) {
            if (p[i] == 'P' && p[i + 1] == 'K' && wanted(le32(p + i)))
                return start + static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

// Compressed sizes by local header offset, read from the central directory the first time an
// entry's local header does not hold its size (data descriptor, Zip64).
class CentralSizes {
public:
    explicit CentralSizes(const ArchiveFile& file) : m_file(file) {}

    std::optional<std::uint64_t> find(std::int64_t offset) {
        if (!m_loaded)
            load();
        const auto it = std::lower_bound(m_sizes.begin(), m_sizes.end(),
                                         std::pair<std::uint64_t, std::uint64_t>(offset, 0));
        if (it == m_sizes.end() || it->first != static_cast<std::uint64_t>(offset))
            return std::nullopt;
        return it->second;
    }

private:
    void load() {
        m_loaded = true;
        try {
            CentralDirectory directory(m_file);
            CentralEntry entry;
            while (directory.next(entry))
                m_sizes.emplace_back(entry.localHeaderOffset, entry.compressedSize);
        } catch (const ArchiveError&) {
            // No directory to ask: the local sizes are all there is.
        }
        std::sort(m_sizes.begin(), m_sizes.end());
    }

    const ArchiveFile& m_file;
    bool m_loaded = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_sizes;
};

// One local header at a known signature: the entry and where the next record starts, or the
// error that stops a listing that already has entries.
struct ParsedHeader {
    ZipDirEntry entry;
    std::int64_t next = 0;
    const char* error = nullptr;
};

ParsedHeader parseLocalHeader(HeaderReader& reader, CentralSizes& centralSizes, std::int64_t size,
                              std::int64_t position) {
    ParsedHeader parsed;
    const unsigned char* h = reader.view(position, local_header::kSize);
    if (!h) {
        parsed.error = kEndsInHeader;
        return parsed;
    }
    LocalHeader& header = parsed.entry.header;
    header = readLocalHeader(h);
    const unsigned char* name = reader.view(position + kLocalHeaderSize, header.nameLength);
    if (!name) {
        parsed.error = kEndsInHeader;
        return parsed;
    }
    parsed.entry.fileName.assign(reinterpret_cast<const char*>(name), header.nameLength);

    const bool hasDescriptor = (header.flags & flag::kDataDescriptor) != 0;
    bool zip64 = false;
    if (const unsigned char* extra =
            reader.view(position + kLocalHeaderSize + header.nameLength, header.extraLength)) {
        const std::string_view block(reinterpret_cast<const char*>(extra), header.extraLength);
        // A local Zip64 field holds both sizes, and its descriptor 64-bit ones.
        zip64 = findExtraField(block, extra_id::kZip64).size() >= 16;
        readZip64(block, {&header.uncompressedSize, &header.compressedSize});
    }
    if (hasDescriptor || header.compressedSize == kSaturated32) {
        if (const auto central = centralSizes.find(position))
            header.compressedSize = *central;
    }

    const std::int64_t dataEnd =
        position + kLocalHeaderSize + header.nameLength + header.extraLength +
        static_cast<std::int64_t>(
            std::min<std::uint64_t>(header.compressedSize, static_cast<std::uint64_t>(size)));
    if (size - dataEnd < kEndRecordSize) {
        parsed.error = kEndsInData;
        return parsed;
    }
    parsed.next = dataEnd;
    if (hasDescriptor) {
        const unsigned char* sig = reader.view(parsed.next, 4);
        if (sig && le32(sig) == signature::kDataDescriptor)
            parsed.next += 4;
        parsed.next +=
            static_cast<std::int64_t>(zip64 ? data_descriptor::kZip64Size : data_descriptor::kSize);
    }
    return parsed;
}

} // namespace

EntryList listLocalHeaders(const ArchiveFile& file,
                           const std::function<void(const std::string&)>& show) {
    EntryList entries;
    HeaderReader reader(file);
    CentralSizes centralSizes(file);
    const std::int64_t size = file.size();
    std::int64_t position = 0;

    for (;;) {
        if (entries.count == 0) {
            position = findSignature(reader, size, position,
                                     [](std::uint32_t s) { return s == signature::kLocalHeader; });
            if (position < 0) {
                show(kNoEntries);
                return {};
            }
        } else {
            const unsigned char* sig = reader.view(position, 4);
            if (!sig)
                throw ArchiveError(kNoSignature);
            if (endsListing(le32(sig)))
                return entries;
            if (le32(sig) != signature::kLocalHeader) {
                // Stray bytes between entries: look for the next header or the directory.
                position = findSignature(reader, size, position + 1, [](std::uint32_t s) {
                    return s == signature::kLocalHeader || endsListing(s);
                });
                if (position < 0)
                    throw ArchiveError(kNoSignature);
                continue;
            }
        }

        ParsedHeader parsed = parseLocalHeader(reader, centralSizes, size, position);
        if (parsed.error) {
            // Before the first entry a broken header is passed over; after it, it is an error.
            if (entries.count != 0)
                throw ArchiveError(parsed.error);
            position += 4;
            continue;
        }
        ++entries.count;
        position = parsed.next;
    }
}

} // namespace korvane::archive
