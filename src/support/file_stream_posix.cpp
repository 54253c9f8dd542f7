// Files for writing on POSIX: no sharing by an exclusive flock, the extension as a hole, the
// interrupt cut-back from a signal handler.
#include "support/file_stream.h"

#include "support/error.h"
#include "support/folders.h"
#include "support/full_disk.h"
#include "support/os_message.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

// The files being written, for a signal handler to cut back: a download extends its file to the
// announced size before the first byte, so a process ended mid-body would leave zeros behind.
struct WrittenFile {
    std::atomic<int> fd{-1}; // -1 free, -2 being claimed
    std::atomic<std::int64_t> written{0};
    std::atomic<bool> extended{false}; // only then is there anything to cut
};
WrittenFile g_writtenFiles[16];
bool g_stderrIsTerminal = false;

int descriptorOf(std::intptr_t file) {
    return static_cast<int>(file);
}

int claimWrittenFile(int fd) {
    for (int i = 0; i < static_cast<int>(std::size(g_writtenFiles)); ++i) {
        int expected = -1;
        if (g_writtenFiles[i].fd.compare_exchange_strong(expected, -2)) {
            g_writtenFiles[i].written = 0;
            g_writtenFiles[i].extended = false;
            g_writtenFiles[i].fd = fd;
            return i;
        }
    }
    return -1; // more open at once than ever happens: that one just is not cut
}

extern "C" void cutWrittenFilesAndExit(int signal) {
    // Only async-signal-safe calls; a failure here cannot be reported anyway.
    for (auto& file : g_writtenFiles) {
        if (const int fd = file.fd.load(); fd >= 0 && file.extended.load()) {
            [[maybe_unused]] const int cut = ::ftruncate(fd, file.written.load());
        }
    }
    // The progress line is left open; the shell's prompt should start on a line of its own.
    if (g_stderrIsTerminal) {
        [[maybe_unused]] const ssize_t newline = ::write(STDERR_FILENO, "\n", 1);
    }
    ::_exit(128 + signal);
}

} // namespace

void cutOpenFilesOnInterrupt() {
    g_stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = cutWrittenFilesAndExit;
    sigfillset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) {
        // A signal ignored from the start (a background job, nohup) stays ignored.
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

void throwWriteError(const std::string& fullPath, int errorNumber) {
    throw FileError(pathError("write", "file", fullPath, osMessage(errorNumber)));
}

void refuseDeviceName(const std::string&) {}

FileStream createFileForWriting(const std::string& path) {
    const std::string full = fullPath(path);
    auto fail = [&](const std::string& reason) -> FileStream {
        throw FileError(pathError("create", "file", full, reason));
    };
    // Not O_TRUNC: a file another writer holds must not be emptied under it, so lock first.
    // A file that had bytes is emptied and then opened afresh: a FUSE FAT (fusefat) refuses or
    // loses writes made through the descriptor that cut it.
    for (int round = 0;; ++round) {
        const int fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail(osMessage(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int errorNumber = errno;
            ::close(fd);
            return fail(osMessage(errorNumber));
        }
        // A device or a FIFO (/dev/null, say) has no contents to empty, share or cut back; it
        // just takes the bytes.
        if (!S_ISREG(st.st_mode))
            return FileStream(fd, full, -1, false);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 ||
            (st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
            const int errorNumber = errno;
            ::close(fd);
            return fail(lockFailureMessage(errorNumber));
        }
        if (st.st_size == 0 || round > 0)
            return FileStream(fd, full, claimWrittenFile(fd), true);
        ::close(fd);
    }
}

FileStream openFileForContinuing(const std::string& path) {
    const std::string full = fullPath(path);
    const int fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
        const int errorNumber = fd < 0 || S_ISREG(st.st_mode) ? errno : EINVAL;
        if (fd >= 0)
            ::close(fd);
        throw FileError(
            pathError("create", "file", full,
                      fd < 0 ? osMessage(errorNumber) : lockFailureMessage(errorNumber)));
    }
    const int slot = claimWrittenFile(fd);
    if (slot >= 0)
        g_writtenFiles[slot].written = st.st_size;
    FileStream stream(fd, full, slot, true);
    stream.seek(st.st_size);
    return stream;
}

FileStream::FileStream(FileStream&& other) noexcept
    : m_file(other.m_file), m_slot(other.m_slot), m_path(std::move(other.m_path)),
      m_position(other.m_position), m_regular(other.m_regular) {
    other.m_file = -1;
    other.m_slot = -1;
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        releaseSlot();
        if (m_file >= 0)
            ::close(descriptorOf(m_file));
        m_file = other.m_file;
        m_slot = other.m_slot;
        m_path = std::move(other.m_path);
        m_position = other.m_position;
        m_regular = other.m_regular;
        other.m_file = -1;
        other.m_slot = -1;
    }
    return *this;
}

FileStream::~FileStream() {
    // Only on the way out of a failure, or when nobody asked: an error here has nowhere to go.
    releaseSlot();
    if (m_file >= 0)
        ::close(descriptorOf(m_file));
}

void FileStream::releaseSlot() noexcept {
    if (m_slot >= 0) {
        // Before the close, so the handler never cuts a number that is reused meanwhile.
        g_writtenFiles[m_slot].fd = -1;
        m_slot = -1;
    }
}

void FileStream::close() {
    releaseSlot();
    if (m_file < 0)
        return;
    const int descriptor = descriptorOf(m_file);
    m_file = -1;
    // A file system may report a failed write only here (NFS, a full quota). After EINTR the
    // descriptor is gone all the same on this system, and nothing was lost.
    if (::close(descriptor) != 0 && errno != EINTR)
        throwWriteError(m_path, errno);
}

std::int64_t FileStream::size() const {
    struct stat st {};
    if (m_file < 0 || ::fstat(descriptorOf(m_file), &st) != 0)
        return 0;
    return st.st_size;
}

void FileStream::setSize(std::int64_t newSize) {
    if (!m_regular)
        return;
    const std::int64_t oldSize = size();
    if (newSize > oldSize) {
        // Only as a hole: no disk is taken for bytes that have not arrived. A file system that
        // can punch holes keeps them, so there growing writes nothing; FAT and exFAT cannot,
        // and would write zeros over the whole length (some FUSE ones refuse it outright), so
        // there the file just grows as the bytes come. Punching past the end changes nothing.
        if (::fallocate(descriptorOf(m_file), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, oldSize,
                        newSize - oldSize) == 0) {
            // Best effort: a write that cannot be made says so itself.
            if (::ftruncate(descriptorOf(m_file), newSize) == 0 && m_slot >= 0)
                g_writtenFiles[m_slot].extended = true;
        }
        return;
    }
    // Not to the size it has: some FUSE file systems refuse that.
    if (newSize < oldSize && ::ftruncate(descriptorOf(m_file), newSize) != 0)
        throwWriteError(m_path, errno);
    if (m_slot >= 0 && g_writtenFiles[m_slot].written > newSize)
        g_writtenFiles[m_slot].written = newSize;
}

void FileStream::write(const char* data, std::size_t length) {
    while (length > 0) {
        // Only a regular file has positions to write at.
        const ssize_t n = m_regular ? ::pwrite(descriptorOf(m_file), data, length, m_position)
                                    : ::write(descriptorOf(m_file), data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwWriteError(m_path, fullDiskError(descriptorOf(m_file), errno));
        }
        if (n == 0)
            throwWriteError(m_path, ENOSPC);
        data += n;
        length -= static_cast<std::size_t>(n);
        m_position += n;
        if (m_slot >= 0 && g_writtenFiles[m_slot].written < m_position)
            g_writtenFiles[m_slot].written = m_position;
    }
}

bool FileStream::takesFromPipe() const {
    return m_regular;
}

void FileStream::writeFromPipe(int pipeFd, std::size_t length) {
    while (m_regular && length > 0) {
        loff_t offset = m_position;
        const ssize_t n =
            ::splice(pipeFd, nullptr, descriptorOf(m_file), &offset, length, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL)
            break;
        if (n < 0)
            throwWriteError(m_path, fullDiskError(descriptorOf(m_file), errno));
        if (n == 0)
            throwWriteError(m_path, ENOSPC);
        m_position += n;
        length -= static_cast<std::size_t>(n);
        if (m_slot >= 0 && g_writtenFiles[m_slot].written < m_position)
            g_writtenFiles[m_slot].written = m_position;
    }
    // A file system that cannot splice takes the rest by writes.
    if (length > 0)
        Stream::writeFromPipe(pipeFd, length);
}

} // namespace korvane
