#pragma once

#include "inflate/inflater.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace korvane::archive {

// Where decoded bytes go: a file being written, or nowhere (fd -1) when only testing. Counts
// and checksums what passes, and refuses more than the entry's recorded size.
class CheckedOutput {
public:
    // openAside: a file without a name beside this one, where a large entry may keep bytes
    // aside (-1 when none can be made); none given, nothing is kept aside.
    CheckedOutput(int fd, inflate::Crc32Function crc32, std::function<int()> openAside = {})
        : m_fd(fd), m_openAside(std::move(openAside)), m_crc32(crc32) {}
    void setLimit(std::uint64_t limit) { m_limit = limit; }
    // Once the flag is set, the next bytes fail the entry: an extraction told to stop.
    void stopWhen(const std::atomic<bool>* stop) { m_stop = stop; }
    bool stopped() const { return m_stop != nullptr && m_stop->load(std::memory_order_relaxed); }
    // Throws EntryError.
    void write(const unsigned char* data, std::size_t length) {
        reserve(length);
        put(data, length);
    }
    // The two halves of write, for bytes counted on one thread and written on another:
    // reserve counts them against the limit, put checksums and writes them.
    void reserve(std::size_t length);
    void put(const unsigned char* data, std::size_t length);
    bool discards() const { return m_fd < 0; }
    int fd() const { return m_fd; }
    bool keepsAside() const { return static_cast<bool>(m_openAside); }
    int openAside() const { return m_openAside ? m_openAside() : -1; }
    inflate::Crc32Function crc32() const { return m_crc32; }
    // Bytes the file got by other means, checked; crc: the checksum of everything now.
    void adopt(std::uint64_t length, std::uint32_t crc) {
        reserve(length);
        m_crc = crc;
    }
    // Back to the first `length` bytes written, the checksum then being crc: (0, 0) for the
    // entry decoded once more. Throws EntryError.
    void rewind(std::uint64_t length, std::uint32_t crc);
    std::uint64_t size() const { return m_size; }
    std::uint32_t crc() const { return m_crc; }

private:
    int m_fd;
    std::function<int()> m_openAside;
    inflate::Crc32Function m_crc32;
    const std::atomic<bool>* m_stop = nullptr;
    std::uint64_t m_limit = 0;
    std::uint64_t m_size = 0;
    std::uint32_t m_crc = 0;
};

} // namespace korvane::archive
