// The small disks and read-only folders on Windows. A Windows program cannot mount a disk, so
// they come from outside, named in the environment: under wine, scripts/test-windows.sh
// mounts small tmpfs folders (and a read-only one), which the program sees through drive Z:
// as real disks that fill up, as a full FAT32 card does.
#include "small_disk.h"

#include "support/os_message.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <windows.h>

namespace korvane::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kWhereFrom =
    "a Windows program cannot mount a disk: scripts/test-windows.sh mounts them for the run "
    "when it runs as root";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// KORVANE_SMALL_DISKS: "BYTES=FOLDER;BYTES=FOLDER...", one disk of each size the tests take.
std::map<std::int64_t, std::string> givenDisks() {
    std::map<std::int64_t, std::string> disks;
    const std::string list = environment("KORVANE_SMALL_DISKS");
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        const std::string item = list.substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos)
            throw std::runtime_error("KORVANE_SMALL_DISKS: no BYTES=FOLDER in \"" + item + "\"");
        disks[std::stoll(item.substr(0, equals))] = item.substr(equals + 1);
        start = end + 1;
    }
    return disks;
}

std::set<std::string> g_inUse;

std::wstring wide(const std::string& path) {
    return fs::path(path).wstring();
}

ULARGE_INTEGER totalBytes(const std::string& folder) {
    ULARGE_INTEGER total{};
    if (!::GetDiskFreeSpaceExW(wide(folder).c_str(), nullptr, &total, nullptr))
        throw std::runtime_error("no disk at " + folder);
    return total;
}

void empty(const std::string& folder) {
    for (const auto& item : fs::directory_iterator(folder))
        fs::remove_all(item.path());
}

} // namespace

bool SmallDisk::ofItsOwn() {
    return !givenDisks().empty();
}

std::string SmallDisk::unavailable() {
    if (ofItsOwn())
        return {};
    return std::string("needs small disks of their own, named in KORVANE_SMALL_DISKS; ") +
           kWhereFrom;
}

std::string SmallDisk::noneOfItsOwn() {
    return unavailable();
}

SmallDisk::SmallDisk(const std::string&, std::int64_t bytes, std::int64_t) {
    const auto disks = givenDisks();
    const auto given = disks.find(bytes);
    if (given == disks.end())
        throw std::runtime_error("no small disk of " + std::to_string(bytes) +
                                 " bytes in KORVANE_SMALL_DISKS: scripts/test-windows.sh "
                                 "mounts one of each size the fault tests take");
    // Only a disk of about that size is emptied, never the files of a folder named by mistake.
    if (totalBytes(given->second).QuadPart > static_cast<std::uint64_t>(bytes) + 65536)
        throw std::runtime_error(given->second + " is no disk of " + std::to_string(bytes) +
                                 " bytes");
    if (!g_inUse.insert(given->second).second)
        throw std::runtime_error("the small disk " + given->second + " is in use");
    m_path = given->second;
    empty(m_path);
}

SmallDisk::~SmallDisk() {
    std::error_code ec;
    for (auto it = fs::directory_iterator(m_path, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        fs::remove_all(it->path(), ec);
    g_inUse.erase(m_path);
}

std::string SmallDisk::fullReason() const {
    return osMessage(diskFullError());
}

std::uint64_t SmallDisk::freeBytes() const {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(wide(m_path).c_str(), &available, nullptr, nullptr))
        throw std::runtime_error("no free room known for " + m_path);
    return available.QuadPart;
}

std::uint64_t SmallDisk::blockBytes() const {
    wchar_t volume[MAX_PATH] = {};
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!::GetVolumePathNameW(wide(m_path).c_str(), volume, MAX_PATH) ||
        !::GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        throw std::runtime_error("no cluster size known for " + m_path);
    return std::uint64_t{sectorsPerCluster} * bytesPerSector;
}

ReadOnlyFolder::ReadOnlyFolder(const std::string&) : m_path(environment("KORVANE_READ_ONLY_DISK")) {
    if (m_path.empty())
        throw std::runtime_error("no KORVANE_READ_ONLY_DISK");
    // The system's own answer to a file made there, in the product's words.
    const HANDLE probe = ::CreateFileW(wide(file("korvane-probe")).c_str(), GENERIC_WRITE, 0,
                                       nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        throw std::runtime_error(m_path + " takes new files: it is not read-only");
    }
    m_reason = osMessage(static_cast<int>(::GetLastError()));
}

std::string ReadOnlyFolder::unavailable() {
    if (!environment("KORVANE_READ_ONLY_DISK").empty())
        return {};
    return std::string("needs a read-only disk, named in KORVANE_READ_ONLY_DISK; ") + kWhereFrom;
}

ReadOnlyFolder::~ReadOnlyFolder() = default;

} // namespace korvane::test
