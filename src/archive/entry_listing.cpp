#include "archive/entry_listing.h"

#include "archive/archive_error.h"
#include "archive/central_directory.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace korvane::archive {

namespace {

constexpr std::int64_t kLocalHeaderSize = 30;
constexpr std::int64_t kEndRecordSize = 22;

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

} // namespace

EntryList listLocalHeaders(const ArchiveFile& file,
                           const std::function<void(const std::string&)>& show) {
    EntryList entries;
    // One record reused for every header, so its name keeps its allocation.
    ZipDirEntry entry;
    HeaderReader reader(file);
    CentralSizes centralSizes(file);
    const std::int64_t size = file.size();
    std::int64_t position = 0;

    // Before the first entry a broken header is passed over; after it, it is an error.
    auto fail = [&](const char* message) {
        if (entries.count != 0)
            throw ArchiveError(message);
        position += 4;
    };

    for (;;) {
        if (entries.count == 0) {
            position = findSignature(reader, size, position,
                                     [](std::uint32_t s) { return s == signature::kLocalHeader; });
            if (position < 0) {
                show("No valid zip entries found");
                return {};
            }
        } else {
            const unsigned char* sig = reader.view(position, 4);
            if (!sig)
                throw ArchiveError("Error reading Zip File");
            if (endsListing(le32(sig))) {
                entries.last = std::move(entry);
                return entries;
            }
            if (le32(sig) != signature::kLocalHeader) {
                // Stray bytes between entries: look for the next header or the directory.
                position = findSignature(reader, size, position + 1, [](std::uint32_t s) {
                    return s == signature::kLocalHeader || endsListing(s);
                });
                if (position < 0)
                    throw ArchiveError("Error reading Zip File");
                continue;
            }
        }

        const unsigned char* h = reader.view(position, kLocalHeaderSize);
        if (!h) {
            fail("Error 2 reading Zip file");
            continue;
        }
        entry.versionNeeded = le16(h + 4);
        entry.flags = le16(h + 6);
        entry.method = le16(h + 8);
        entry.modTime = le16(h + 10);
        entry.modDate = le16(h + 12);
        entry.crc32 = le32(h + 14);
        entry.compressedSize = le32(h + 18);
        entry.uncompressedSize = le32(h + 22);
        entry.nameLength = le16(h + 26);
        entry.extraLength = le16(h + 28);
        const unsigned char* name = reader.view(position + kLocalHeaderSize, entry.nameLength);
        if (!name) {
            fail("Error 2 reading Zip file");
            continue;
        }
        entry.fileName.assign(reinterpret_cast<const char*>(name), entry.nameLength);

        const bool hasDescriptor = (entry.flags & 0x0008) != 0;
        bool zip64 = false;
        if (const unsigned char* extra =
                reader.view(position + kLocalHeaderSize + entry.nameLength, entry.extraLength)) {
            const std::string field = findExtraField(
                std::string(reinterpret_cast<const char*>(extra), entry.extraLength), 0x0001);
            if (field.size() >= 16) {
                zip64 = true;
                const auto* z = reinterpret_cast<const unsigned char*>(field.data());
                entry.uncompressedSize = le64(z);
                entry.compressedSize = le64(z + 8);
            }
        }
        if (hasDescriptor || entry.compressedSize == 0xffffffff) {
            if (const auto central = centralSizes.find(position))
                entry.compressedSize = *central;
        }

        const std::int64_t dataEnd =
            position + kLocalHeaderSize + entry.nameLength + entry.extraLength +
            static_cast<std::int64_t>(
                std::min<std::uint64_t>(entry.compressedSize, static_cast<std::uint64_t>(size)));
        if (size - dataEnd < kEndRecordSize) {
            fail("Error 3 reading Zip file");
            continue;
        }
        ++entries.count;
        position = dataEnd;
        if (hasDescriptor) {
            const unsigned char* sig = reader.view(position, 4);
            if (sig && le32(sig) == signature::kDataDescriptor)
                position += 4;
            position += zip64 ? 20 : 12;
        }
    }
}

} // namespace korvane::archive
