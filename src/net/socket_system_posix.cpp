// Sockets on POSIX, with errno numbers mapped to Windows Sockets' ones.
#include "net/socket.h"
#include "net/socket_system.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::net {

namespace {

// Pairs one POSIX errno value with the WinSock number reported for it.
struct NumberEntry {
    int posix;
    int winsock;
};

// Scanned from the top by winsockNumberFor. Several errno values may give the same WinSock number,
// as ECONNRESET and EPIPE both give 10054, so the mapping cannot be turned back.
constexpr NumberEntry kNumbers[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    // A send into a connection the peer has reset.
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
};

} // namespace

int winsockNumberFor(int systemErrorNumber) {
    for (const auto& entry : kNumbers) {
        if (entry.posix == systemErrorNumber)
            return entry.winsock;
    }
    // An errno missing from the table comes back as itself. socketErrorText has no entry for such
    // a small number, so socketErrorMessage shows the number with an empty text.
    return systemErrorNumber;
}

} // namespace korvane::net

namespace korvane::net::system {

namespace {

// The pipe size open asks for, 1 MiB; the system may grant less.
constexpr int kPipeSize = 1024 * 1024;

// Socket is an intptr_t so that it can also hold a Windows SOCKET; here it carries a file
// descriptor, which fits in an int.
int fdOf(Socket socket) {
    return static_cast<int>(socket);
}

// Must run right after the failing call, before anything else can overwrite errno.
int lastError() {
    return winsockNumberFor(errno);
}

// Looks only at the address bytes, not at the port. resolve uses it to flag endpoints, and
// Connection::open skips those with "Cannot assign requested address."
bool isUnspecified(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == INADDR_ANY;
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        // After the ::ffff: prefix that IN6_IS_ADDR_V4MAPPED checks, bytes 12 to 15 hold the IPv4
        // address, and all four are zero for 0.0.0.0.
        if (IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        // ::ffff:0.0.0.0 is the same address seen through IPv6.
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 0 && a.s6_addr[13] == 0 &&
               a.s6_addr[14] == 0 && a.s6_addr[15] == 0;
    }
    return false;
}

// Endpoint keeps the sockaddr as raw bytes in a string. This views those bytes as a sockaddr
// again, which holds only while the endpoint lives.
const sockaddr* addressOf(const Endpoint& endpoint) {
    return reinterpret_cast<const sockaddr*>(endpoint.address.data());
}

socklen_t lengthOf(const Endpoint& endpoint) {
    return static_cast<socklen_t>(endpoint.address.size());
}

} // namespace

// Both start calls do nothing here. startSocketsFrom ignores the library name, so on POSIX a
// library that cannot be loaded raises no error.
void startSockets() {}

void startSocketsFrom(const char*) {}

// AF_UNSPEC asks for both IPv4 and IPv6 addresses, and SOCK_STREAM keeps only TCP ones. Any
// getaddrinfo failure, whatever its code, gives an empty list, which Connection::open turns into
// "Host not found."
std::vector<Endpoint> resolve(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return {};
    // Frees the list on every way out from here, including a push_back that throws.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::vector<Endpoint> endpoints;
    // Entries keep the resolver's order, which is the order Connection::open tries them in.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        endpoints.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                             std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen),
                             isUnspecified(a->ai_addr)});
    }
    return endpoints;
}

bool isAddressLiteral(const std::string& host) {
    // One in6_addr serves both parses because it is large enough for an IPv4 address too.
    // inet_pton returns 1 only for a valid literal, so a name such as "localhost" gives false.
    in6_addr address;
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

Socket openSocket(const Endpoint& endpoint, int& error) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
    const int fd = ::socket(endpoint.family, endpoint.type | SOCK_CLOEXEC, endpoint.protocol);
    if (fd < 0) {
        error = lastError();
        return kNoSocket;
    }
    return fd;
}

void closeSocket(Socket socket) {
    if (socket != kNoSocket)
        ::close(fdOf(socket));
}

int connectSocket(Socket socket, const Endpoint& endpoint) {
    int rc;
    do {
        rc = ::connect(fdOf(socket), addressOf(endpoint), lengthOf(endpoint));
    } while (rc != 0 && errno == EINTR);
    // errno still belongs to the last connect here, because nothing runs in between.
    return rc == 0 ? 0 : lastError();
}

// Makes the socket non-blocking, so connect returns at once with EINPROGRESS. It then polls for
// writability in slices of intervalMs. An exception from whileWaiting passes through, and
// Connection::open closes the socket.
int connectCallingMeanwhile(Socket socket, const Endpoint& endpoint, int intervalMs,
                            const std::function<void()>& whileWaiting) {
    const int fd = fdOf(socket);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return lastError();
    if (::connect(fd, addressOf(endpoint), lengthOf(endpoint)) != 0) {
        if (errno != EINPROGRESS)
            return lastError();
        // With intervalMs 50 and a connect that takes 180 ms, poll times out three times and
        // whileWaiting runs three times; the fourth poll reports the socket ready.
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, intervalMs);
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                return lastError();
            whileWaiting();
        }
        // Ready says only that the attempt has ended. SO_ERROR tells success (0) from failure, and
        // a refusal, for example, comes back as 10061.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return lastError();
        if (error != 0)
            return winsockNumberFor(error);
    }
    // Restores the original flags, so later receives and sends block. Waits are done beforehand by
    // waitReadable.
    return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : lastError();
}

// A failure is ignored; the connection works without the option.
void setNoDelay(Socket socket) {
    const int one = 1;
    ::setsockopt(fdOf(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A negative timeout makes poll wait without limit, and 0 only looks. After EINTR the wait starts
// again with the full timeout. A hang-up or error counts as ready, so the next receive reports it.
Wait waitReadable(Socket socket, int timeoutMs) {
    for (;;) {
        pollfd p{fdOf(socket), POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 ? Wait::ready : ready == 0 ? Wait::timedOut : Wait::failed;
    }
}

// Interrupted receives are retried. A result of 0 is an orderly close, and error is set only when
// the result is negative.
long receive(Socket socket, char* data, std::size_t length, int& error) {
    for (;;) {
        const ssize_t n = ::recv(fdOf(socket), data, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = lastError();
        return n;
    }
}

long send(Socket socket, const char* data, std::size_t length, int& error) {
    for (;;) {
        // MSG_NOSIGNAL makes a send into a reset connection fail with EPIPE, which maps to 10054,
        // instead of raising SIGPIPE.
        const ssize_t n = ::send(fdOf(socket), data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = lastError();
        return n;
    }
}

// Closes whichever ends open created. Both ends are -1 when open never ran or failed.
ReceivePipe::~ReceivePipe() {
    for (const int end : m_ends) {
        if (end >= 0)
            ::close(end);
    }
}

bool ReceivePipe::open() {
    // On failure both ends go back to -1, so isOpen stays false.
    if (::pipe2(m_ends, O_CLOEXEC) != 0) {
        m_ends[0] = m_ends[1] = -1;
        return false;
    }
    // A larger pipe means fewer calls; the system may allow less.
    ::fcntl(m_ends[1], F_SETPIPE_SZ, kPipeSize);
    const int capacity = ::fcntl(m_ends[1], F_GETPIPE_SZ);
    // The size the system actually granted; when it cannot be read, 65536 bounds each splice.
    m_capacity = capacity > 0 ? static_cast<std::size_t>(capacity) : 65536;
    return true;
}

// Moves at most min(max, capacity) per call: a max of 4 MiB through a 1 MiB pipe moves at most 1
// MiB. EINVAL or ENOSYS become kCannotSplice, and Connection::receiveIntoPipe then stops trying
// the pipe.
long ReceivePipe::spliceFrom(Socket socket, std::size_t max, int& error) {
    for (;;) {
        const ssize_t n = ::splice(fdOf(socket), nullptr, m_ends[1], nullptr,
                                   std::min(max, m_capacity), SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS))
            return kCannotSplice;
        if (n < 0)
            error = lastError();
        return n;
    }
}

} // namespace korvane::net::system
