#pragma once

#include "scratch_dir.h"

#include <cstdint>
#include <string>

namespace korvane::test {

// A folder with little room. small_disk_posix.cpp and small_disk_windows.cpp hold the two
// systems' forms. On Linux, where the test may mount (root), it is a tmpfs of that size in a
// mount namespace of the test process's own, so nothing outlives the process; otherwise an
// ordinary folder, and every file the process writes is held to the size (RLIMIT_FSIZE). A
// Windows program cannot mount one: there the disk of that size named in KORVANE_SMALL_DISKS
// is used (under wine, a tmpfs that scripts/test-windows.sh mounts), emptied, and path is not
// made.
class SmallDisk {
public:
    // files: on Linux, the files and folders the tmpfs holds (0: its default); Windows' disks
    // are the ones given.
    SmallDisk(const std::string& path, std::int64_t bytes, std::int64_t files = 0);
    // Whether the disk is a file system of its own here, whose free room the system reports.
    static bool ofItsOwn();
    // Why no small disk can be had here, for the test to skip with; empty where one can.
    static std::string unavailable();
    // ... and why none of its own, for the tests that need one.
    static std::string noneOfItsOwn();
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative, with the system's separators.
    std::string file(const std::string& relative) const { return pathBelow(m_path, relative); }
    // What a write past the room says, as the product words the system's error: on Linux "No
    // space left on device" on the tmpfs, "File too large" under the file-size limit.
    std::string fullReason() const;
    // The room left and the unit files take it in, as the system reports them now.
    std::uint64_t freeBytes() const;
    std::uint64_t blockBytes() const;

private:
    std::string m_path;
    bool m_mounted = false;
    std::uint64_t m_savedLimit = 0;
};

// A folder nobody may write to. On Linux a read-only tmpfs where the test may mount (root
// ignores permission bits), else mode 0555; on Windows the read-only disk named in
// KORVANE_READ_ONLY_DISK, and path is not made.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& path);
    // Why no such folder can be had here, for the test to skip with; empty where one can.
    static std::string unavailable();
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative, with the system's separators.
    std::string file(const std::string& relative) const { return pathBelow(m_path, relative); }
    // Why nothing can be made in it, as the product words the system's error: "Read-only file
    // system" or "Permission denied" on Linux.
    const std::string& reason() const { return m_reason; }

private:
    std::string m_path;
    bool m_mounted = false;
    std::string m_reason;
};

} // namespace korvane::test
