#pragma once

#include <cstdint>
#include <string>

namespace korvane::test {

// A FAT32 file system as an SD card carries it: an image made by mkfs.vfat, mounted with
// fusefat (as root, where /dev/fuse is). fusefat runs as our child in the foreground and goes
// with the mount, also when the test process dies.
class FatImage {
public:
    // Why no image can be mounted here (not root, no /dev/fuse, no fusefat or mkfs.vfat); empty
    // when one can.
    static std::string unavailable();

    // The image file and the mount point are made in folder.
    FatImage(const std::string& folder, std::int64_t bytes = 64 * 1024 * 1024);
    ~FatImage();
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    bool mounted() const { return m_pid > 0; }
    // The mount point; "" when the mount failed.
    const std::string& path() const { return m_mountPoint; }
    std::string file(const std::string& relative) const { return m_mountPoint + "/" + relative; }
    // Unmounts and mounts again, so what is read comes from the image and not from a cache.
    void remount();
    // Unmounts as a user ejects a card, never lazily, and mounts it again; false when the card
    // stayed busy (a process holds a file or its working folder there).
    bool ejectAndReinsert();

private:
    void mount();
    void unmount();

    std::string m_image;
    std::string m_mountPoint;
    int m_pid = -1;
};

} // namespace korvane::test
