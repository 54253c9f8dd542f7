// The ZIP component on an archive made of the input: the entry listing, then, when it has
// entries, an extraction of "*.*" with folder names and overwriting into a scratch folder.
// Nothing may land outside that folder, no temporary file may stay behind, and the bytes
// written never exceed the recorded sizes of the entries that share no bytes with an earlier
// one.
//
// An input starting with kExpand is a template and the instructions to make a large archive of
// it, so that a small input reaches what only large entries take: the write-behind, the
// two-part decode and its search. It holds the worker count, up to four repeats (offset and
// length of a piece of the template, how many times it stands there) and then the template.
// Any other input is the archive itself, extracted by one to three workers as its length
// falls.
#include "archive/archive_error.h"
#include "archive/archive_file.h"
#include "archive/central_directory.h"
#include "archive/zip_format.h"
#include "archive/zip_master.h"
#include "support/error.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace za = korvane::archive;

namespace {

constexpr std::uint8_t kExpand = 0xe5;
constexpr std::size_t kMaxRepeats = 4;
constexpr std::size_t kRepeatSize = 8; // offset (3 bytes), length (2), times (3)
constexpr std::size_t kMaxArchive = 24 << 20;

fs::path g_scratch;
int g_startFolder = -1; // the extraction moves the current folder; the fuzzer's paths need it

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::uint32_t le24(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
}

// The archive an input stands for, and the workers to extract it with.
struct Archive {
    std::string bytes;
    unsigned workers = 1;
};

Archive archiveOf(const std::uint8_t* data, std::size_t size) {
    Archive archive;
    if (size < 3 || data[0] != kExpand) {
        archive.bytes.assign(reinterpret_cast<const char*>(data), size);
        archive.workers = 1 + size % 3;
        return archive;
    }
    archive.workers = 1 + data[1] % 4;
    const std::size_t repeats = std::min<std::size_t>(data[2], kMaxRepeats);
    const std::size_t head = 3 + repeats * kRepeatSize;
    if (size < head)
        return archive;
    const std::string_view piece(reinterpret_cast<const char*>(data) + head, size - head);
    struct Repeat {
        std::size_t offset, length, times;
    };
    std::vector<Repeat> plan;
    std::size_t at = 0; // in the template: pieces are taken in order, and never twice
    std::size_t total = piece.size();
    for (std::size_t r = 0; r < repeats; ++r) {
        const std::uint8_t* p = data + 3 + r * kRepeatSize;
        Repeat repeat{le24(p), static_cast<std::size_t>(p[3] | (p[4] << 8)), le24(p + 5)};
        if (repeat.offset < at || repeat.offset + repeat.length > piece.size() ||
            repeat.length == 0 || repeat.times == 0)
            continue;
        repeat.times = std::min(repeat.times,
                                (kMaxArchive - std::min(kMaxArchive, total)) / repeat.length + 1);
        total += (repeat.times - 1) * repeat.length;
        plan.push_back(repeat);
        at = repeat.offset + repeat.length;
    }
    archive.bytes.reserve(total);
    at = 0;
    for (const Repeat& repeat : plan) {
        archive.bytes.append(piece.substr(at, repeat.offset - at));
        for (std::size_t t = 0; t < repeat.times; ++t)
            archive.bytes.append(piece.substr(repeat.offset, repeat.length));
        at = repeat.offset + repeat.length;
    }
    archive.bytes.append(piece.substr(at));
    return archive;
}

// What the decoder of an entry reads, from the local header on, and the most it may write:
// the larger of its central and local uncompressed sizes (a stored entry's compressed sizes
// too). An entry whose header or data is not there takes the header's fixed part and writes
// nothing.
struct Extent {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t mostWritten = 0;
};

std::optional<Extent> extentOf(const std::string& bytes, const za::CentralEntry& entry) {
    const std::uint64_t size = bytes.size();
    const std::uint64_t at = entry.localHeaderOffset;
    if (at >= size)
        return std::nullopt;
    Extent none{at, std::min<std::uint64_t>(at + 30, size), 0};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    if (size - at < 30 || za::le32(p) != za::signature::kLocalHeader)
        return none;
    const std::uint16_t flags = za::le16(p + 6);
    const std::uint16_t method = za::le16(p + 8);
    std::uint64_t compressed = za::le32(p + 18);
    std::uint64_t uncompressed = za::le32(p + 22);
    const std::uint64_t dataAt = at + 30 + za::le16(p + 26) + za::le16(p + 28);
    if (flags & za::flag::kDataDescriptor) {
        compressed = entry.compressedSize;
        uncompressed = entry.uncompressedSize;
    } else if (compressed == 0xffffffff || uncompressed == 0xffffffff) {
        const std::uint64_t extraAt = at + 30 + za::le16(p + 26);
        if (dataAt > size)
            return none;
        za::readZip64(std::string_view(bytes).substr(extraAt, dataAt - extraAt),
                      {&uncompressed, &compressed});
    }
    if (compressed > size || dataAt + compressed > size)
        return none;
    const std::uint64_t descriptor = (flags & za::flag::kDataDescriptor) ? 12 : 0;
    std::uint64_t most = std::max(entry.uncompressedSize, uncompressed);
    if (method == za::method::kStored)
        most = std::max({most, compressed, entry.compressedSize});
    return Extent{at, std::min(dataAt + compressed + descriptor, size), most};
}

// The most the extraction may write: walked in directory order, an entry sharing bytes with
// one taken before it is refused; the others may write their most.
std::uint64_t mostWritten(const fs::path& path, const std::string& bytes) {
    std::uint64_t total = 0;
    try {
        const za::ArchiveFile file(path);
        za::CentralDirectory directory(file);
        std::map<std::uint64_t, std::uint64_t> taken; // start to end
        za::CentralEntry entry;
        while (directory.next(entry)) {
            const auto extent = extentOf(bytes, entry);
            if (!extent)
                continue;
            auto next = taken.lower_bound(extent->start);
            if ((next != taken.end() && next->first < extent->end) ||
                (next != taken.begin() && std::prev(next)->second > extent->start))
                continue;
            taken.emplace(extent->start, extent->end);
            total += std::min<std::uint64_t>(extent->mostWritten, UINT64_MAX - total);
        }
    } catch (const za::ArchiveError&) {
        // No directory: nothing is extracted.
    }
    return total;
}

// Anything under the scratch folder but the archive and the output folder got out. Returns
// the bytes of the files written.
std::uint64_t checkNothingEscaped(const fs::path& archive, const fs::path& out) {
    for (const auto& item : fs::directory_iterator(g_scratch))
        check(item.path() == archive || item.path() == out);
    std::uint64_t written = 0;
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        const std::string name = item.path().filename().string();
        check(!(name.starts_with(".korvane-") && name.ends_with(".tmp")));
        if (item.is_regular_file() && !item.is_symlink())
            written += item.file_size();
    }
    return written;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A small inflating input can still ask for gigabytes on disk: cap every file we write.
    const rlimit limit{64 << 20, 64 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : P_tmpdir;
    std::string pattern = std::string(base) + "/korvane-zip-fuzz-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr);
    g_scratch = pattern;
    g_startFolder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(g_startFolder >= 0);
    std::atexit([] { fs::remove_all(g_scratch); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = g_scratch / "input.zip";
    const fs::path out = g_scratch / "out";
    const Archive made = archiveOf(data, size);
    {
        std::FILE* file = std::fopen(archive.c_str(), "wb");
        check(file != nullptr);
        check(std::fwrite(made.bytes.data(), 1, made.bytes.size(), file) == made.bytes.size());
        check(std::fclose(file) == 0);
    }
    fs::create_directory(out);

    korvane::archive::TZipMaster zip([](const std::string&) {});
    zip.setEngineThreads(made.workers);
    try {
        zip.setZipFilename(archive);
        if (zip.EntryCount() > 0) {
            zip.FSpecArgs().push_back("*.*");
            zip.setExtrBaseDir(out);
            zip.ExtrOptions().add(korvane::archive::ExtrOpts::ExtrDirNames);
            zip.ExtrOptions().add(korvane::archive::ExtrOpts::ExtrOverWrite);
            zip.ExtractFiles();
            check(zip.FSpecArgs().empty());
        }
    } catch (const korvane::Error&) {
    }
    check(::fchdir(g_startFolder) == 0);
    const std::uint64_t written = checkNothingEscaped(archive, out);
    if (written > 0)
        check(written <= mostWritten(archive, made.bytes));
    fs::remove_all(out);
    return 0;
}
