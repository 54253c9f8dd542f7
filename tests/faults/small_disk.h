#pragma once

#include <cstdint>
#include <string>

namespace korvane::test {

// A folder with little room. Where the test may mount (root), it is a tmpfs of that size in a
// mount namespace of the test process's own, so nothing outlives the process; otherwise an
// ordinary folder, and every file the process writes is held to the size (RLIMIT_FSIZE).
class SmallDisk {
public:
    SmallDisk(const std::string& path, std::int64_t bytes);
    // Whether the disk is a tmpfs of its own here, whose free room statvfs reports.
    static bool ofItsOwn();
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& path() const { return m_path; }
    // What a write past the room says: "No space left on device" on the tmpfs, "File too
    // large" under the file-size limit.
    std::string fullReason() const;

private:
    std::string m_path;
    bool m_mounted = false;
    std::uint64_t m_savedLimit = 0;
};

// A folder nobody may write to: a read-only tmpfs where the test may mount (root ignores
// permission bits), else mode 0555.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const std::string& path() const { return m_path; }
    // "Read-only file system" or "Permission denied".
    std::string reason() const;

private:
    std::string m_path;
    bool m_mounted = false;
};

} // namespace korvane::test
