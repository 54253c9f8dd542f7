#pragma once

#include "net/byte_source.h"
#include "net/socket_system.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::net {

// Socket failures read as on Windows Sockets everywhere: the WinSock number and short text.
// The number for one of the system's error numbers: errno mapped on POSIX; on Windows the
// number itself, which is WinSock's already.
int winsockNumberFor(int systemErrorNumber);
// "Socket Error # <number>" CR LF "<text>".
std::string socketErrorMessage(int winsockNumber);
[[noreturn]] void throwSocketError(int winsockNumber);

// One TCP connection with its receive buffer.
class Connection final : public ByteSource {
public:
    // Resolves the host ("LOCALHOST" is 127.0.0.1; an empty one is not found, without a lookup)
    // and connects with no time limit of our own.
    // Throws HttpError in the socket error form. whileWaiting, when set, is called about every
    // 50 ms while the connection opens and, later, while a receive waits; what it throws
    // leaves the call.
    static std::unique_ptr<Connection> open(const std::string& host, int port,
                                            const std::function<void()>* whileWaiting = nullptr);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void sendAll(const std::string& bytes);

    // Socket errors throw in the socket error form.
    bool fill(int timeoutMs) override;
    std::string_view look() const override { return {m_buffer.data() + m_begin, available()}; }
    void consume(std::size_t count) override;
    std::optional<std::size_t> receiveIntoPipe(std::size_t max, int timeoutMs) override;
    int pipeReadEnd() const override { return m_pipe.readEnd(); }

    bool peerClosed() const { return m_peerClosed; }
    // True when the peer has closed (or reset, or sent something unasked) while we were idle.
    bool closedWhileIdle();

private:
    Connection(system::Socket socket, const std::function<void()>* whileWaiting);
    std::size_t available() const { return m_end - m_begin; }
    // Until the socket is readable, as waitReadable, with whileWaiting called meanwhile: about
    // every 50 ms, also between receives that come sooner.
    void waitForData(int timeoutMs);

    system::Socket m_socket;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_peerClosed = false;
    system::ReceivePipe m_pipe;
    bool m_pipeFailed = false;
    const std::function<void()>* m_whileWaiting = nullptr;
    std::chrono::steady_clock::time_point m_lastWaitCall = std::chrono::steady_clock::now();
};

} // namespace korvane::net
