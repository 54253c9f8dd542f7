// The ZIP component on an archive made of the input: the entry listing, then, when it has
// entries, an extraction of "*.*" with folder names and overwriting into a scratch folder.
// Nothing may land outside that folder, and no temporary file may stay behind.
#include "archive/zip_master.h"
#include "support/error.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path g_scratch;
int g_startFolder = -1; // the extraction moves the current folder; the fuzzer's paths need it

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Anything under the scratch folder but the archive and the output folder got out.
void checkNothingEscaped(const fs::path& archive, const fs::path& out) {
    for (const auto& item : fs::directory_iterator(g_scratch))
        check(item.path() == archive || item.path() == out);
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        const std::string name = item.path().filename().string();
        check(!(name.starts_with(".korvane-") && name.ends_with(".tmp")));
    }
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
    {
        std::FILE* file = std::fopen(archive.c_str(), "wb");
        check(file != nullptr);
        check(std::fwrite(data, 1, size, file) == size);
        check(std::fclose(file) == 0);
    }
    fs::create_directory(out);

    korvane::archive::TZipMaster zip([](const std::string&) {});
    zip.setEngineThreads(1);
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
    checkNothingEscaped(archive, out);
    fs::remove_all(out);
    return 0;
}
