// The HTTP client over real sockets, reading a response from bytes: a loopback server answers
// every connection with the input and then closes, so the head, the decision, every body
// framing, redirects (each one a new connection served the same bytes, or the rest of the
// input on the same one) and cookies all come from the fuzzer, through the connection's
// receive buffer and its pipe. The reader alone runs far faster in http_response_fuzzer.
#include "net/http_client.h"
#include "support/error.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::uint16_t g_port = 0;

// Keeps what is written, but never allocates for the length a response announces. Taking
// from the pipe, it draws the client onto the road a file target takes.
class SparseStream final : public korvane::Stream {
public:
    explicit SparseStream(bool takesFromPipe) : m_takesFromPipe(takesFromPipe) {}

    bool takesFromPipe() const override { return m_takesFromPipe; }
    std::int64_t position() const override { return m_position; }
    void seek(std::int64_t position) override { m_position = position; }
    std::int64_t size() const override { return m_size; }
    void setSize(std::int64_t size) override {
        m_size = size;
        if (static_cast<std::int64_t>(m_data.size()) > size)
            m_data.resize(static_cast<std::size_t>(size));
    }
    void write(const char* data, std::size_t length) override {
        if (m_position < 0 || m_position > m_size)
            std::abort(); // the client wrote where it had not grown the target
        const auto end = static_cast<std::size_t>(m_position) + length;
        if (m_data.size() < end)
            m_data.resize(end);
        std::memcpy(m_data.data() + m_position, data, length);
        m_position = static_cast<std::int64_t>(end);
        if (m_size < m_position)
            m_size = m_position;
    }

private:
    bool m_takesFromPipe;
    std::string m_data;
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
};

// Serves one connection at a time, which is all the client ever holds: it drops a connection
// before it opens the next.
class Server {
public:
    Server() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) ||
            ::listen(m_listener, 64) ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length))
            std::abort();
        g_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { acceptLoop(); });
        m_thread.detach(); // lives as long as the fuzzer
    }

    // Every connection accepted from now on is answered with reply.
    void setReply(std::string reply) {
        const std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }

private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                serve(fd);
        }
    }

    // Reads the request head before answering and drains after, so that the close is a FIN
    // and never a reset for unread bytes.
    void serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string reply;
        {
            const std::lock_guard lock(m_mutex);
            reply = m_reply;
        }
        // Corked, the last bytes and the FIN leave in one segment, so the client never finds
        // the connection still open after a reply it has read whole.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
        std::size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    int m_listener = -1;
    std::mutex m_mutex;
    std::string m_reply;
    std::thread m_thread;
};

Server* g_server = nullptr;

} // namespace

// Every name resolves to the loopback server, so a redirect to any host stays on this
// machine and reaches the fuzzer's bytes.
extern "C" int getaddrinfo(const char*, const char*, const addrinfo* hints, addrinfo** result) {
    auto* info = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in)));
    auto* address = reinterpret_cast<sockaddr_in*>(info + 1);
    address->sin_family = AF_INET;
    address->sin_port = htons(g_port);
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    info->ai_family = AF_INET;
    info->ai_socktype = hints != nullptr ? hints->ai_socktype : SOCK_STREAM;
    info->ai_addr = reinterpret_cast<sockaddr*>(address);
    info->ai_addrlen = sizeof(sockaddr_in);
    *result = info;
    return 0;
}

extern "C" void freeaddrinfo(addrinfo* info) noexcept {
    std::free(info);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_server == nullptr)
        g_server = new Server;
    g_server->setReply(std::string(reinterpret_cast<const char*>(data), size));
    {
        korvane::net::TIdHTTP http;
        http.HandleRedirects = true;
        // Each hop is a fresh connection with a fresh receive buffer, the slow part of a run;
        // four reach the limit's path as well as fifteen do.
        http.RedirectMaximum = 4;
        // Every report follows consumed bytes, and a body never counts more than was served
        // on all the connections one retrieval can open.
        const auto mostServed = static_cast<std::int64_t>(size) * (http.RedirectMaximum + 1);
        http.OnWork = [&](korvane::net::TIdHTTP&, korvane::net::TWorkMode, std::int32_t count) {
            if (count <= 0 || count > mostServed)
                std::abort();
        };
        // Inputs of odd length take the pipe road, so one byte more or less switches it.
        SparseStream target((size & 1) != 0);
        try {
            http.Get("http://127.0.0.1:" + std::to_string(g_port) + "/dir/list.txt", target);
        } catch (const korvane::Error&) {
        }
        // Whatever happened, the target holds exactly the bytes written into it.
        if (target.size() != target.position())
            std::abort();
    }
    return 0;
}
