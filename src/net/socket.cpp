#include "net/socket.h"

#include "net/net_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::net {

namespace {

constexpr int kConnectionAborted = 10053;
constexpr int kSocketShutDown = 10058;

struct ErrorEntry {
    int posix;
    int winsock;
    const char* text;
};

// posix 0 marks numbers that only the resolver or the sockets layer itself produce.
constexpr ErrorEntry kErrors[] = {
    {EINTR, 10004, "Interrupted system call."},
    {EBADF, 10009, "Bad file number."},
    {EACCES, 10013, "Access denied."},
    {EFAULT, 10014, "Buffer fault."},
    {EINVAL, 10022, "Invalid argument."},
    {EMFILE, 10024, "Too many open files."},
    {EWOULDBLOCK, 10035, "Operation would block."},
    {EINPROGRESS, 10036, "Operation now in progress."},
    {EALREADY, 10037, "Operation already in progress."},
    {ENOTSOCK, 10038, "Socket operation on non-socket."},
    {EDESTADDRREQ, 10039, "Destination address required."},
    {EMSGSIZE, 10040, "Message too long."},
    {EPROTOTYPE, 10041, "Protocol wrong type for socket."},
    {ENOPROTOOPT, 10042, "Bad protocol option."},
    {EPROTONOSUPPORT, 10043, "Protocol not supported."},
    {ESOCKTNOSUPPORT, 10044, "Socket type not supported."},
    {EOPNOTSUPP, 10045, "Operation not supported on socket."},
    {EPFNOSUPPORT, 10046, "Protocol family not supported."},
    {EAFNOSUPPORT, 10047, "Address family not supported by protocol family."},
    {EADDRINUSE, 10048, "Address already in use."},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
    {ENETDOWN, 10050, "Network is down."},
    {ENETUNREACH, 10051, "Network is unreachable."},
    {ENETRESET, 10052, "Net dropped connection or reset."},
    {ECONNABORTED, kConnectionAborted, "Software caused connection abort."},
    {ECONNRESET, 10054, "Connection reset by peer."},
    // A send into a connection the peer has reset.
    {EPIPE, 10054, "Connection reset by peer."},
    {ENOBUFS, 10055, "No buffer space available."},
    {EISCONN, 10056, "Socket is already connected."},
    {ENOTCONN, 10057, "Socket is not connected."},
    {ESHUTDOWN, kSocketShutDown, "Cannot send or receive after socket is closed."},
    {ETOOMANYREFS, 10059, "Too many references, cannot splice."},
    {ETIMEDOUT, 10060, "Connection timed out."},
    {ECONNREFUSED, 10061, "Connection refused."},
    {ELOOP, 10062, "Too many levels of symbolic links."},
    {ENAMETOOLONG, 10063, "File name too long."},
    {EHOSTDOWN, 10064, "Host is down."},
    {EHOSTUNREACH, 10065, "No route to host."},
    {ENOTEMPTY, 10066, "Directory not empty"},
    {0, 10091, "Network subsystem is unavailable."},
    {0, 10092, "WINSOCK DLL Version out of range."},
    {0, 10093, "Winsock not loaded yet."},
    {0, 11001, "Host not found."},
    {0, 11002, "Non-authoritative response (try again or check DNS setup)."},
    {0, 11003, "Non-recoverable errors: FORMERR, REFUSED, NOTIMP."},
    {0, 11004, "Valid name, no data record (check DNS setup)."},
};

constexpr int kHostNotFound = 11001;
constexpr int kPipeSize = 1024 * 1024;
constexpr auto kWaitCallInterval = std::chrono::milliseconds(50);

// Waits until fd is readable; over timeoutMs (negative: no limit) is "Read Timeout".
void waitReadable(int fd, int timeoutMs) {
    if (timeoutMs < 0)
        return;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            throw HttpError("Read Timeout");
        return;
    }
}

// Empty for a number without a text.
std::string socketErrorText(int winsockNumber) {
    for (const auto& entry : kErrors) {
        if (entry.winsock == winsockNumber)
            return entry.text;
    }
    return {};
}

// 0.0.0.0 and :: name no host. Linux connects them to this machine; Windows Sockets refuses
// them (10049), and so does this client, whichever name led there ("0" is a missing
// catalogue address).
bool isUnspecified(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == INADDR_ANY;
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        // ::ffff:0.0.0.0 is the same address seen through IPv6.
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 0 && a.s6_addr[13] == 0 &&
               a.s6_addr[14] == 0 && a.s6_addr[15] == 0;
    }
    return false;
}

bool isSet(const std::function<void()>* hook) {
    return hook != nullptr && *hook;
}

// Connects fd, calling the hook about every 50 ms while the connection opens. 0 or the error
// number.
int connectWhileWaiting(int fd, const sockaddr* address, socklen_t length,
                        const std::function<void()>& hook) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS)
            return errno;
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(kWaitCallInterval.count()));
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                return errno;
            hook();
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return errno;
        if (error != 0)
            return error;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : errno;
}

} // namespace

int winsockNumberFor(int posixErrorNumber) {
    for (const auto& entry : kErrors) {
        if (entry.posix != 0 && entry.posix == posixErrorNumber)
            return entry.winsock;
    }
    return posixErrorNumber;
}

std::string socketErrorMessage(int winsockNumber) {
    return "Socket Error # " + std::to_string(winsockNumber) + "\r\n" +
           socketErrorText(winsockNumber);
}

void throwSocketError(int winsockNumber) {
    throw HttpError(socketErrorMessage(winsockNumber));
}

std::unique_ptr<Connection> Connection::open(const std::string& host, int port,
                                             const std::function<void()>* whileWaiting) {
    const std::string name = ::strcasecmp(host.c_str(), "LOCALHOST") == 0 ? "127.0.0.1" : host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found);
    // Whatever the resolver's reason (no such name, no name server answering, no network),
    // the name could not be resolved.
    if (rc != 0)
        throwSocketError(kHostNotFound);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

    int lastError = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (isUnspecified(a->ai_addr)) {
            lastError = EADDRNOTAVAIL;
            continue;
        }
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int failure = 0;
        if (isSet(whileWaiting)) {
            try {
                failure = connectWhileWaiting(fd, a->ai_addr, a->ai_addrlen, *whileWaiting);
            } catch (...) {
                ::close(fd);
                throw;
            }
        } else {
            int rcConnect;
            do {
                rcConnect = ::connect(fd, a->ai_addr, a->ai_addrlen);
            } while (rcConnect != 0 && errno == EINTR);
            failure = rcConnect == 0 ? 0 : errno;
        }
        if (failure == 0) {
            // The head goes out in one write; no need to hold it back for more.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return std::unique_ptr<Connection>(new Connection(fd, whileWaiting));
        }
        lastError = failure;
        ::close(fd);
    }
    throwSocketError(winsockNumberFor(lastError));
}

Connection::Connection(int fd, const std::function<void()>* whileWaiting)
    : m_fd(fd), m_buffer(kReceiveBufferSize), m_whileWaiting(whileWaiting) {}

void Connection::waitForData(int timeoutMs) {
    if (!isSet(m_whileWaiting))
        return waitReadable(m_fd, timeoutMs);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        // By the clock, not by empty waits: a slow line brings a few bytes at a time and
        // would never leave a wait empty.
        auto now = Clock::now();
        if (now - m_lastWaitCall >= kWaitCallInterval) {
            m_lastWaitCall = now;
            (*m_whileWaiting)();
            now = Clock::now();
        }
        auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kWaitCallInterval -
                                                                           (now - m_lastWaitCall));
        if (timeoutMs >= 0) {
            const auto left = std::chrono::milliseconds(timeoutMs) -
                              std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            if (left.count() <= 0)
                throw HttpError("Read Timeout");
            slice = std::min(slice, left);
        }
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(slice.count(), 1)));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            return; // the receive reports the socket's error
    }
}

Connection::~Connection() {
    ::close(m_fd);
    for (const int end : m_pipe) {
        if (end >= 0)
            ::close(end);
    }
}

void Connection::sendAll(const std::string& bytes) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(m_fd, at, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSocketError(winsockNumberFor(errno));
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool Connection::fill(int timeoutMs) {
    if (m_peerClosed)
        return false;
    // The body is taken in whole blocks, so a partial one is often left near the end; moving
    // it to the front keeps every receive large.
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    } else if (m_begin > 0 && m_buffer.size() - m_end < m_buffer.size() / 2) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size())
        m_buffer.resize(m_buffer.size() * 2);
    for (;;) {
        waitForData(timeoutMs);
        const ssize_t n = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
        if (n > 0) {
            m_end += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            m_peerClosed = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        const int number = winsockNumberFor(errno);
        // An aborted connection with bytes still to consume ends like an orderly close.
        if ((number == kConnectionAborted || number == kSocketShutDown) && available() > 0) {
            m_peerClosed = true;
            return false;
        }
        m_peerClosed = true;
        throwSocketError(number);
    }
}

std::optional<std::size_t> Connection::receiveIntoPipe(std::size_t max, int timeoutMs) {
    if (m_peerClosed)
        return 0;
    if (m_pipe[0] < 0 && !m_pipeFailed) {
        if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
            m_pipe[0] = m_pipe[1] = -1;
            m_pipeFailed = true;
        } else {
            // A larger pipe means fewer calls; the system may allow less.
            ::fcntl(m_pipe[1], F_SETPIPE_SZ, kPipeSize);
            const int capacity = ::fcntl(m_pipe[1], F_GETPIPE_SZ);
            m_pipeCapacity = capacity > 0 ? static_cast<std::size_t>(capacity) : 65536;
        }
    }
    if (m_pipeFailed || available() > 0)
        return std::nullopt;
    for (;;) {
        waitForData(timeoutMs);
        const ssize_t n = ::splice(m_fd, nullptr, m_pipe[1], nullptr, std::min(max, m_pipeCapacity),
                                   SPLICE_F_MOVE);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0) {
            m_peerClosed = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EINVAL || errno == ENOSYS) {
            m_pipeFailed = true;
            return std::nullopt;
        }
        m_peerClosed = true;
        throwSocketError(winsockNumberFor(errno));
    }
}

void Connection::consume(std::size_t count) {
    m_begin += std::min(count, available());
    if (m_begin == m_end)
        m_begin = m_end = 0;
}

bool Connection::closedWhileIdle() {
    if (m_peerClosed)
        return true;
    pollfd p{m_fd, POLLIN, 0};
    // Readable while idle means a close, a reset, or bytes nobody asked for: none is reusable.
    return available() > 0 || ::poll(&p, 1, 0) != 0;
}

} // namespace korvane::net
