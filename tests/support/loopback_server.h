#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

// One step of the server's answer.
struct Step {
    enum class Kind { Send, SendSliced, SendCopies, Delay, Close, Reset };
    Kind kind = Kind::Send;
    std::string bytes;
    int milliseconds = 0;
    unsigned seed = 0;
    int copies = 1;

    static Step send(std::string bytes) { return {Kind::Send, std::move(bytes), 0, 0}; }
    // The bytes cut at random points, each piece its own segment with a short pause between,
    // so the client's receives return arbitrary pieces.
    static Step sendSliced(std::string bytes, unsigned seed) {
        return {Kind::SendSliced, std::move(bytes), 0, seed};
    }
    // The bytes sent count times over, for bodies too big to hold.
    static Step sendCopies(std::string bytes, int count) {
        return {Kind::SendCopies, std::move(bytes), 0, 0, count};
    }
    static Step delay(int milliseconds) { return {Kind::Delay, {}, milliseconds, 0}; }
    // Orderly close: FIN after what was sent.
    static Step close() { return {Kind::Close, {}, 0, 0}; }
    // Abortive close (SO_LINGER 0): the peer sees a reset.
    static Step reset() { return {Kind::Reset, {}, 0, 0}; }
};

// The server's part of one exchange. By default it first reads a whole request head; with
// readRequest false it acts as soon as the connection is accepted.
struct Exchange {
    std::vector<Step> steps;
    bool readRequest = true;
};

// Shorthands: the raw bytes in one write, the connection kept open or closed after them.
Exchange reply(std::string raw);
Exchange replyAndClose(std::string raw);
// The same bytes fed in random slices.
Exchange replySliced(std::string raw, unsigned seed, bool closeAfter = false);
// A whole response: status line (e.g. "200 OK"), extra header lines ("Name: value\r\n" each)
// and a body with its "Content-Length".
std::string response(const std::string& status, const std::string& body,
                     const std::string& headers = {});

// A scripted HTTP server on 127.0.0.1 with an ephemeral port. Exchanges are used in the order
// the requests arrive, on whichever connection they arrive; once the script is used up, a
// connection that asks for more is closed. Every request head is recorded byte for byte.
class LoopbackServer {
public:
    // Answers each request by the handler's exchange instead of a script.
    using Handler = std::function<Exchange(const std::string& request)>;

    explicit LoopbackServer(std::vector<Exchange> script = {});
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Serves "200 OK" with this body, kept alive, for any path.
    static Handler fixedBody(std::string body);

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path = "/") const;

    // Appends to the script while the server runs.
    void add(Exchange exchange);

    // The request heads received so far, in order of arrival.
    std::vector<std::string> requests() const;
    // For each recorded request, the number (from 0) of the connection it came on.
    std::vector<int> requestConnections() const;
    int connectionCount() const;
    // Waits until the server has closed or reset this many connections (a close step done).
    void waitForClosedConnections(int count) const;

private:
    void start();
    void acceptLoop();
    void serve(std::intptr_t fd, int connection);
    bool nextExchange(const std::string& request, bool headRead, Exchange& out);
    // False when the server is stopping.
    bool pause(int milliseconds);
    void noteClosed();

    std::intptr_t m_listenFd = -1; // a socket, of test_system.h
    int m_port = 0;
    Handler m_handler;
    std::deque<Exchange> m_script;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::vector<std::string> m_requests;
    std::vector<int> m_requestConnections;
    std::vector<std::intptr_t> m_openFds;
    int m_connections = 0;
    int m_closedConnections = 0;
    mutable std::condition_variable m_closed;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    std::vector<std::thread> m_connectionThreads;
};

// A port on 127.0.0.1 where nothing listens (for a refused connection).
int unusedPort();

// A port on 127.0.0.1 whose listener never accepts and whose queue is full, so that a
// connection to it stays opening.
class StalledConnections {
public:
    StalledConnections();
    ~StalledConnections();
    StalledConnections(const StalledConnections&) = delete;
    StalledConnections& operator=(const StalledConnections&) = delete;

    int port() const { return m_port; }

private:
    std::intptr_t m_listener = -1;
    int m_port = 0;
    std::vector<std::intptr_t> m_fillers;
};

} // namespace korvane::test
