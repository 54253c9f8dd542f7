/*
 * Runs a scripted HTTP server on loopback: an accept thread starts one thread per connection, and
 * each reads request heads and plays the steps of the exchange it gets from the shared script or
 * handler. Script, recorded requests, open sockets and counters all sit under one mutex. m_stop
 * and two condition variables let the destructor wake pauses, receives and waiters. The file also
 * builds HTTP responses and provides two helper ports, one with nothing listening and one whose
 * connections stall.
 */
#include "loopback_server.h"

#include "test_system.h"

#include <chrono>
#include <random>

namespace korvane::test {

using sockets::sendAll;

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

// The script is copied into a deque so exchanges can be taken from the front as requests arrive,
// and add can append at the back.
LoopbackServer::LoopbackServer(std::vector<Exchange> script)
    : m_script(script.begin(), script.end()) {
    start();
}

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
    start();
}

LoopbackServer::Handler LoopbackServer::fixedBody(std::string body) {
    // Every request gets the same 200 response and the connection stays open.
    return [body = std::move(body)](const std::string&) { return reply(response("200 OK", body)); };
}

// listenOnLoopback writes the chosen port into m_port before the accept thread starts.
void LoopbackServer::start() {
    m_listenFd = sockets::listenOnLoopback(m_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

// Order matters: stop is set and open sockets are shut under the lock, then pauses are woken and
// the listener shut, and only then are threads joined. Joining first would wait forever on threads
// blocked in receives or pauses. The listener is closed last, once the accept thread no longer
// uses it.
LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Wakes every connection thread blocked in a receive.
        for (const auto fd : m_openFds)
            sockets::shutdownBoth(fd);
    }
    m_stopped.notify_all();
    sockets::shutdownBoth(m_listenFd); // wakes the accept loop's wait
    m_acceptThread.join();
    for (auto& thread : m_connectionThreads)
        thread.join();
    sockets::closeSocket(m_listenFd);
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
    // Waits in 200 ms turns, so a stop is seen even if shutting down the listener does not wake
    // the wait.
    while (!m_stop) {
        if (!sockets::waitReadable(m_listenFd, 200) || m_stop)
            continue;
        const sockets::Handle fd = sockets::acceptConnection(m_listenFd);
        if (fd == sockets::kNone)
            continue;
        std::lock_guard lock(m_mutex);
        // Stop is checked again under the lock: the destructor may have shut the open sockets
        // since, and a socket added now would never be shut.
        if (m_stop) {
            sockets::closeSocket(fd);
            break;
        }
        m_openFds.push_back(fd);
        // Connections are numbered from 0 in the order they are accepted.
        const int connection = m_connections++;
        m_connectionThreads.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

// Gives the exchange for this point, or false so the connection is closed. A handler answers only
// after a request head has been read. The script's front is taken only when its readRequest
// matches headRead. A request that arrives while a connection-opening exchange is at the front
// therefore gets false, and so does an accept while a request-reading one is there.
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

void LoopbackServer::serve(sockets::Handle fd, int connection) {
    std::string pending; // bytes received beyond the last request head
    bool first = true;
    bool open = true;
    bool resetAtEnd = false;
    while (open && !m_stop) {
        Exchange exchange;
        // An exchange that does not wait for a request only ever opens a connection.
        if (!(first && nextExchange({}, false, exchange))) {
            std::size_t end;
            // Collects bytes until a head ends in CRLF CRLF; a receive of zero or less means the
            // peer closed or failed.
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                // By turns, so that a stop is seen whatever the system's shutdown wakes.
                if (!sockets::waitReadable(fd, 200)) {
                    if (!m_stop)
                        continue;
                    open = false;
                    break;
                }
                char buffer[4096];
                const long n = sockets::receiveSome(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    open = false;
                    break;
                }
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            if (!open)
                break;
            // The head is recorded before the exchange is asked for, so it is recorded even when
            // the script is used up. Bytes after it stay in pending for the next request.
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
        // Steps stop at the first one that leaves the connection closed, whether by a failed send,
        // a stop, or a close or reset step.
        for (const Step& step : exchange.steps) {
            if (!open)
                break;
            switch (step.kind) {
            case Step::Kind::Send:
                open = sendAll(fd, step.bytes.data(), step.bytes.size());
                break;
            case Step::Kind::SendSliced: {
                // The same seed gives the same cuts. Each piece is 1 to min(left, 1 + left / 3)
                // bytes, so with 10 left it is 1 to 4, and a 1 ms pause follows each piece.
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
            case Step::Kind::SendCopies: {
                // Copies gathered into sends of about 64 KiB: a send per short line costs a
                // system call each, far too many under wine.
                const int perSend = std::max<int>(
                    1, static_cast<int>(65536 / std::max<std::size_t>(step.bytes.size(), 1)));
                std::string batch;
                for (int i = 0; i < perSend; ++i)
                    batch += step.bytes;
                // For 100-byte bytes, perSend is 655 and batch holds 65,500 bytes; 1000 copies go
                // as one send of 655 copies, then one of 345.
                for (int i = 0; open && i < step.copies && !m_stop; i += perSend) {
                    const int copies = std::min(perSend, step.copies - i);
                    open = sendAll(fd, batch.data(), step.bytes.size() * copies);
                }
                break;
            }
            case Step::Kind::Delay:
                open = pause(step.milliseconds);
                break;
            case Step::Kind::Close: {
                // FIN, then wait for the client to close its end, so that nothing it still
                // sends turns our close into a reset.
                sockets::shutdownSending(fd);
                // Counted at the FIN, before the client's close is awaited for up to 2 s.
                noteClosed();
                for (int waited = 0; waited < 2000 && !m_stop; waited += 20) {
                    if (sockets::waitReadable(fd, 20)) {
                        char buffer[4096];
                        if (sockets::receiveSome(fd, buffer, sizeof buffer) <= 0)
                            break;
                    }
                }
                open = false;
                break;
            }
            case Step::Kind::Reset: {
                // serve closes the socket at its end, and with this setting that close becomes a
                // reset; it is counted only after that close.
                sockets::resetWhenClosed(fd);
                resetAtEnd = true;
                open = false;
                break;
            }
            }
        }
    }
    {
        // Removed from m_openFds and closed under the lock, so the destructor never shuts a socket
        // that is already closed.
        std::lock_guard lock(m_mutex);
        std::erase(m_openFds, fd);
        sockets::closeSocket(fd);
    }
    if (resetAtEnd)
        noteClosed();
}

// listenOnLoopback with port 0 lets the system pick a port and writes it back; closing the
// listener at once leaves that port with nothing listening.
int unusedPort() {
    int port = 0;
    sockets::closeSocket(sockets::listenOnLoopback(port));
    return port;
}

StalledConnections::StalledConnections() {
    // A queue of none, already filled: the system drops the next connection's first packet,
    // and the connection waits as long as the system lets it.
    m_listener = sockets::listenOnLoopback(m_port, 0);
    // Four connections started against a queue of zero keep it filled, so later connections stay
    // pending.
    for (int i = 0; i < 4; ++i)
        m_fillers.push_back(sockets::startConnecting(m_port));
}

StalledConnections::~StalledConnections() {
    // Closing the fillers and then the listener frees the port.
    for (const auto filler : m_fillers)
        sockets::closeSocket(filler);
    sockets::closeSocket(m_listener);
}

} // namespace korvane::test
