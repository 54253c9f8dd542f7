// The fixtures' sockets on POSIX.
#include "test_system.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test::sockets {

namespace {

// The Handle holds the descriptor unchanged, so narrowing it back to int gives the same
// descriptor.
int fdOf(Handle socket) {
    return static_cast<int>(socket);
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

} // namespace

// Binds to port 0, then asks getsockname which port the kernel chose and writes it to port.
// SOCK_CLOEXEC keeps programs the tests start from inheriting the listener; any failing step
// closes the descriptor before throwing.
Handle listenOnLoopback(int& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("loopback server: socket failed");
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

Handle acceptConnection(Handle listener) {
    // Blocks until a peer connects, or fails once shutdownBoth is called on the listener, which
    // gives kNone. TCP_NODELAY sends small writes at once instead of holding them for Nagle's
    // algorithm.
    const int fd = ::accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return kNone;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Handle startConnecting(int port) {
    // Non-blocking, so connect returns before the handshake ends, normally with EINPROGRESS, and
    // the socket is returned either way; a failed socket call gives -1, which equals kNone.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

bool waitReadable(Handle socket, int timeoutMs) {
    // POLLIN also fires when the peer closes, since recv would then return 0; a timeout (0) and a
    // poll failure (-1) both give false.
    pollfd p{fdOf(socket), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

bool sendAll(Handle socket, const char* data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE
        // that would end the test process. A partial send advances data and sends the rest; an
        // interrupted call is tried again.
        const ssize_t n = ::send(fdOf(socket), data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

long receiveSome(Handle socket, char* data, std::size_t length) {
    for (;;) {
        // EINTR is retried so a signal arriving mid-wait is not reported as a failure; any other
        // result, 0 for a close included, is passed on.
        const ssize_t n = ::recv(fdOf(socket), data, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

void shutdownSending(Handle socket) {
    ::shutdown(fdOf(socket), SHUT_WR);
}

void shutdownBoth(Handle socket) {
    ::shutdown(fdOf(socket), SHUT_RDWR);
}

void resetWhenClosed(Handle socket) {
    // l_onoff 1 with l_linger 0: close drops unsent data and sends RST instead of FIN.
    const linger hard{1, 0};
    ::setsockopt(fdOf(socket), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void closeSocket(Handle socket) {
    // Lets callers close a kNone from acceptConnection or startConnecting without a check.
    if (socket != kNone)
        ::close(fdOf(socket));
}

} // namespace korvane::test::sockets

namespace korvane::test::pipes {

bool open(int ends[2], std::size_t& capacity) {
    // F_GETPIPE_SZ reports the kernel's buffer size for the pipe; where that query fails, 4096 is
    // used.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const int size = ::fcntl(ends[1], F_GETPIPE_SZ);
    capacity = size > 0 ? static_cast<std::size_t>(size) : 4096;
    return true;
}

bool writeAll(int end, const char* data, std::size_t length) {
    // A single write: a short write counts as failure, and the rest is not sent.
    return ::write(end, data, length) == static_cast<ssize_t>(length);
}

void close(int end) {
    // Negative values are skipped rather than passed to close.
    if (end >= 0)
        ::close(end);
}

} // namespace korvane::test::pipes

namespace korvane::test::system {

bool onWindows() {
    return false;
}

bool underWine() {
    return false;
}

std::string programName(const std::string& base) {
    return base;
}

int fileInUseError() {
    return EWOULDBLOCK;
}

int missingFolderError() {
    return ENOENT;
}

int folderInTheWayError() {
    return EISDIR;
}

int notAFolderError() {
    return ENOTDIR;
}

int interruptedExitCode() {
    // 130 where SIGINT is 2, the status shells give a program ended by that signal.
    return 128 + SIGINT;
}

std::uint64_t allocatedSize(const std::string& path) {
    // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks give
    // 4096; a failed stat gives 0.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

std::string fileInUseText() {
    // Windows' wording, which the lock's failure takes on every system.
    return "The process cannot access the file because it is being used by another process";
}

std::string folderThatCannotBeMade(const std::string&) {
    // Creating /proc/korvane fails, procfs taking no new folders, so nothing below it can be made;
    // the scratch folder is not needed.
    return "/proc/korvane/base";
}

std::string absoluteEntryName(const std::string& path) {
    // A POSIX absolute path already starts at / with / between folders and no drive.
    return path;
}

int currentProcessId() {
    return static_cast<int>(::getpid());
}

int endedProcessId() {
    // The child leaves at once through _exit, which skips the atexit handlers and stdio buffers it
    // copied from the test process; waitpid then reaps it, so the id returned names no live
    // process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (child < 0 || ::waitpid(child, nullptr, 0) != child)
        throw std::runtime_error("no child process to end");
    return static_cast<int>(child);
}

int otherRunningProcessId() {
    // Process 1 is init, which runs as long as the system does.
    return 1;
}

bool makeFolderLink(const std::string& target, const std::string& link, std::string* why) {
    // The link stores target as text, so a relative target resolves from the link's folder;
    // errno's text is added to *why only when why is given.
    if (::symlink(target.c_str(), link.c_str()) == 0)
        return true;
    if (why)
        *why += "a symbolic link: " + std::string(std::strerror(errno));
    return false;
}

} // namespace korvane::test::system
