#include "net/socket.h"

#include "net/net_error.h"
#include "net/text.h"

#include <algorithm>
#include <cstring>

namespace korvane::net {

namespace {

constexpr int kConnectionAborted = 10053;
constexpr int kSocketShutDown = 10058;
constexpr int kAddressNotAvailable = 10049;
constexpr int kConnectionRefused = 10061;
constexpr int kHostNotFound = 11001;

struct ErrorText {
    int winsock;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Buffer fault."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {kAddressNotAvailable, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {kConnectionAborted, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {kSocketShutDown, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {kConnectionRefused, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {10091, "Network subsystem is unavailable."},
    {10092, "WINSOCK DLL Version out of range."},
    {10093, "Winsock not loaded yet."},
    {kHostNotFound, "Host not found."},
    {11002, "Non-authoritative response (try again or check DNS setup)."},
    {11003, "Non-recoverable errors: FORMERR, REFUSED, NOTIMP."},
    {11004, "Valid name, no data record (check DNS setup)."},
};

constexpr auto kWaitCallInterval = std::chrono::milliseconds(50);

// Waits until the socket is readable; over timeoutMs (negative: no limit) is "Read Timeout".
void waitReadable(system::Socket socket, int timeoutMs) {
    if (timeoutMs >= 0 && system::waitReadable(socket, timeoutMs) == system::Wait::timedOut)
        throw HttpError("Read Timeout");
}

// Empty for a number without a text.
std::string socketErrorText(int winsockNumber) {
    for (const auto& entry : kErrorTexts) {
        if (entry.winsock == winsockNumber)
            return entry.text;
    }
    return {};
}

bool isSet(const std::function<void()>* hook) {
    return hook != nullptr && *hook;
}

} // namespace

std::string socketErrorMessage(int winsockNumber) {
    return "Socket Error # " + std::to_string(winsockNumber) + "\r\n" +
           socketErrorText(winsockNumber);
}

void throwSocketError(int winsockNumber) {
    throw HttpError(socketErrorMessage(winsockNumber));
}

std::unique_ptr<Connection> Connection::open(const std::string& host, int port,
                                             const std::function<void()>* whileWaiting) {
    system::startSockets();
    // Windows' resolver answers an empty name with this machine's own addresses; there is no
    // host to connect to.
    if (host.empty())
        throwSocketError(kHostNotFound);
    const std::string name = text::equalsIgnoringCase(host, "LOCALHOST") ? "127.0.0.1" : host;
    const std::vector<system::Endpoint> endpoints = system::resolve(name, port);
    // Whatever the resolver's reason (no such name, no name server answering, no network),
    // the name could not be resolved.
    if (endpoints.empty())
        throwSocketError(kHostNotFound);

    int lastError = kConnectionRefused;
    for (const auto& endpoint : endpoints) {
        // 0.0.0.0 and :: name no host. Linux connects them to this machine (and so does wine);
        // Windows Sockets refuses them, and so does this client, whichever name led there ("0"
        // is a missing catalogue address).
        if (endpoint.unspecified) {
            lastError = kAddressNotAvailable;
            continue;
        }
        int error = 0;
        const system::Socket socket = system::openSocket(endpoint, error);
        if (socket == system::kNoSocket) {
            lastError = error;
            continue;
        }
        int failure = 0;
        if (isSet(whileWaiting)) {
            try {
                failure = system::connectCallingMeanwhile(
                    socket, endpoint, static_cast<int>(kWaitCallInterval.count()), *whileWaiting);
            } catch (...) {
                system::closeSocket(socket);
                throw;
            }
        } else {
            failure = system::connectSocket(socket, endpoint);
        }
        if (failure == 0) {
            // The head goes out in one write; no need to hold it back for more.
            system::setNoDelay(socket);
            return std::unique_ptr<Connection>(new Connection(socket, whileWaiting));
        }
        lastError = failure;
        system::closeSocket(socket);
    }
    throwSocketError(lastError);
}

Connection::Connection(system::Socket socket, const std::function<void()>* whileWaiting)
    : m_socket(socket), m_buffer(kReceiveBufferSize), m_whileWaiting(whileWaiting) {}

void Connection::waitForData(int timeoutMs) {
    if (!isSet(m_whileWaiting))
        return waitReadable(m_socket, timeoutMs);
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
        const system::Wait wait =
            system::waitReadable(m_socket, static_cast<int>(std::max<long>(slice.count(), 1)));
        if (wait != system::Wait::timedOut)
            return; // on a failure the receive reports the socket's error
    }
}

Connection::~Connection() {
    system::closeSocket(m_socket);
}

void Connection::sendAll(const std::string& bytes) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        int error = 0;
        const long n = system::send(m_socket, at, left, error);
        if (n < 0)
            throwSocketError(error);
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
    waitForData(timeoutMs);
    int error = 0;
    const long n =
        system::receive(m_socket, m_buffer.data() + m_end, m_buffer.size() - m_end, error);
    if (n > 0) {
        m_end += static_cast<std::size_t>(n);
        return true;
    }
    m_peerClosed = true;
    if (n == 0)
        return false;
    // An aborted connection with bytes still to consume ends like an orderly close.
    if ((error == kConnectionAborted || error == kSocketShutDown) && available() > 0)
        return false;
    throwSocketError(error);
}

std::optional<std::size_t> Connection::receiveIntoPipe(std::size_t max, int timeoutMs) {
    if (m_peerClosed)
        return 0;
    if (!m_pipe.isOpen() && !m_pipeFailed)
        m_pipeFailed = !m_pipe.open();
    if (m_pipeFailed || available() > 0)
        return std::nullopt;
    waitForData(timeoutMs);
    int error = 0;
    const long n = m_pipe.spliceFrom(m_socket, max, error);
    if (n > 0)
        return static_cast<std::size_t>(n);
    if (n == system::ReceivePipe::kCannotSplice) {
        m_pipeFailed = true;
        return std::nullopt;
    }
    m_peerClosed = true;
    if (n == 0)
        return 0;
    throwSocketError(error);
}

void Connection::consume(std::size_t count) {
    m_begin += std::min(count, available());
    if (m_begin == m_end)
        m_begin = m_end = 0;
}

bool Connection::closedWhileIdle() {
    if (m_peerClosed)
        return true;
    // Readable while idle means a close, a reset, or bytes nobody asked for: none is reusable.
    return available() > 0 || system::waitReadable(m_socket, 0) != system::Wait::timedOut;
}

} // namespace korvane::net
