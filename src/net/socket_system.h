#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The system's sockets beneath a connection: socket_system_posix.cpp (POSIX sockets) and
// socket_system_windows.cpp (Windows Sockets 2.2) hold the two forms. Every failure is given
// as a WinSock error number: on Windows the system's own, on POSIX errno mapped to it.
namespace korvane::net::system {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Starts the sockets layer once for the process; later calls do nothing. Windows loads
// WS2_32.DLL and starts Windows Sockets 2.2 from it; throws HttpError "Error on loading
// Winsock2 library (WS2_32.DLL)" or "Winsock Initialization Error.". POSIX has nothing to
// start.
void startSockets();
// The same with another library's name, for the tests of a library that cannot be loaded.
void startSocketsFrom(const char* library);

// One address the resolver gave for a host.
struct Endpoint {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::string address;      // the socket address, as bytes
    bool unspecified = false; // 0.0.0.0, ::, or ::ffff:0.0.0.0: no host at all
};
// The host's TCP addresses for the port; empty when the name cannot be resolved, whatever the
// resolver's reason.
std::vector<Endpoint> resolve(const std::string& host, int port);
// Whether the host is written as an IPv4 or IPv6 address.
bool isAddressLiteral(const std::string& host);

// A socket for the endpoint, or kNoSocket with error set.
Socket openSocket(const Endpoint& endpoint, int& error);
void closeSocket(Socket socket);
// Connects, waiting as long as the system does; 0 or the error.
int connectSocket(Socket socket, const Endpoint& endpoint);
// Connects, calling whileWaiting about every intervalMs while the connection opens; 0 or the
// error. What whileWaiting throws leaves the call.
int connectCallingMeanwhile(Socket socket, const Endpoint& endpoint, int intervalMs,
                            const std::function<void()>& whileWaiting);
// Sends every write at once: a request head goes out in one.
void setNoDelay(Socket socket);

enum class Wait { ready, timedOut, failed };
// Until something can be received (bytes, a close, a reset), at most timeoutMs (negative: no
// limit; 0: only a look).
Wait waitReadable(Socket socket, int timeoutMs);

// The count received (0 for an orderly close), or -1 with error set.
long receive(Socket socket, char* data, std::size_t length, int& error);
// The count sent, or -1 with error set.
long send(Socket socket, const char* data, std::size_t length, int& error);

// A pipe the received bytes move into without being copied (Linux's splice). Windows has
// none: open fails there, and bodies come through the receive buffer.
class ReceivePipe {
public:
    ReceivePipe() = default;
    ~ReceivePipe();
    ReceivePipe(const ReceivePipe&) = delete;
    ReceivePipe& operator=(const ReceivePipe&) = delete;

    bool open();
    bool isOpen() const { return m_ends[0] >= 0; }
    int readEnd() const { return m_ends[0]; }
    // Up to max bytes from the socket into the pipe: the count moved, 0 for an orderly close,
    // -1 with error set, or kCannotSplice when this socket cannot be spliced (nothing moved).
    static constexpr long kCannotSplice = -2;
    long spliceFrom(Socket socket, std::size_t max, int& error);

private:
    int m_ends[2] = {-1, -1};
    std::size_t m_capacity = 0;
};

} // namespace korvane::net::system
