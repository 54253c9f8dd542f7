#include "loopback_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::test {

namespace {

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("loopback server: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Exchange reply(std::string raw) {
    return {{Step::send(std::move(raw))}};
}

Exchange replyAndClose(std::string raw) {
    return {{Step::send(std::move(raw)), Step::close()}};
}

Exchange replySliced(std::string raw, unsigned seed, bool closeAfter) {
    Exchange exchange{{Step::sendSliced(std::move(raw), seed)}};
    if (closeAfter)
        exchange.steps.push_back(Step::close());
    return exchange;
}

std::string response(const std::string& status, const std::string& body,
                     const std::string& headers) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           headers + "\r\n" + body;
}

LoopbackServer::LoopbackServer(std::vector<Exchange> script)
    : m_script(script.begin(), script.end()) {
    start();
}

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
    start();
}

LoopbackServer::Handler LoopbackServer::fixedBody(std::string body) {
    return [body = std::move(body)](const std::string&) { return reply(response("200 OK", body)); };
}

void LoopbackServer::start() {
    m_listenFd = listenOnLoopback(m_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Wakes every connection thread blocked in a receive.
        for (const int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_stopped.notify_all();
    ::shutdown(m_listenFd, SHUT_RDWR); // wakes the accept loop's poll
    m_acceptThread.join();
    for (auto& thread : m_connectionThreads)
        thread.join();
    ::close(m_listenFd);
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackServer::add(Exchange exchange) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(exchange));
}

std::vector<std::string> LoopbackServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<int> LoopbackServer::requestConnections() const {
    std::lock_guard lock(m_mutex);
    return m_requestConnections;
}

int LoopbackServer::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void LoopbackServer::waitForClosedConnections(int count) const {
    std::unique_lock lock(m_mutex);
    m_closed.wait(lock, [&] { return m_closedConnections >= count || m_stop; });
}

void LoopbackServer::noteClosed() {
    {
        std::lock_guard lock(m_mutex);
        ++m_closedConnections;
    }
    m_closed.notify_all();
}

bool LoopbackServer::pause(int milliseconds) {
    std::unique_lock lock(m_mutex);
    return !m_stopped.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return m_stop.load(); });
}

void LoopbackServer::acceptLoop() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0 || m_stop)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(m_mutex);
        if (m_stop) {
            ::close(fd);
            break;
        }
        m_openFds.push_back(fd);
        const int connection = m_connections++;
        m_connectionThreads.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

bool LoopbackServer::nextExchange(const std::string& request, bool headRead, Exchange& out) {
    std::lock_guard lock(m_mutex);
    if (m_handler) {
        if (!headRead)
            return false;
        out = m_handler(request);
        return true;
    }
    if (m_script.empty() || m_script.front().readRequest != headRead)
        return false;
    out = std::move(m_script.front());
    m_script.pop_front();
    return true;
}

void LoopbackServer::serve(int fd, int connection) {
    std::string pending; // bytes received beyond the last request head
    bool first = true;
    bool open = true;
    bool resetAtEnd = false;
    while (open && !m_stop) {
        Exchange exchange;
        // An exchange that does not wait for a request only ever opens a connection.
        if (!(first && nextExchange({}, false, exchange))) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    open = false;
                    break;
                }
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            if (!open)
                break;
            const std::string request = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
                m_requestConnections.push_back(connection);
            }
            if (!nextExchange(request, true, exchange))
                break;
        }
        first = false;
        for (const Step& step : exchange.steps) {
            if (!open)
                break;
            switch (step.kind) {
            case Step::Kind::Send:
                open = sendAll(fd, step.bytes.data(), step.bytes.size());
                break;
            case Step::Kind::SendSliced: {
                std::mt19937 random(step.seed);
                std::size_t at = 0;
                while (open && at < step.bytes.size()) {
                    const std::size_t left = step.bytes.size() - at;
                    const std::size_t piece = std::uniform_int_distribution<std::size_t>(
                        1, std::min<std::size_t>(left, 1 + left / 3))(random);
                    open = sendAll(fd, step.bytes.data() + at, piece) && pause(1);
                    at += piece;
                }
                break;
            }
            case Step::Kind::SendCopies:
                for (int i = 0; open && i < step.copies && !m_stop; ++i)
                    open = sendAll(fd, step.bytes.data(), step.bytes.size());
                break;
            case Step::Kind::Delay:
                open = pause(step.milliseconds);
                break;
            case Step::Kind::Close: {
                // FIN, then wait for the client to close its end, so that nothing it still
                // sends turns our close into a reset.
                ::shutdown(fd, SHUT_WR);
                noteClosed();
                for (int waited = 0; waited < 2000 && !m_stop; waited += 20) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 20) > 0) {
                        char buffer[4096];
                        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                            break;
                    }
                }
                open = false;
                break;
            }
            case Step::Kind::Reset: {
                const linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                resetAtEnd = true;
                open = false;
                break;
            }
            }
        }
    }
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_openFds, fd);
        ::close(fd);
    }
    if (resetAtEnd)
        noteClosed();
}

int unusedPort() {
    int port = 0;
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

} // namespace korvane::test
