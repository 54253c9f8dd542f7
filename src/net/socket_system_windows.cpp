// Sockets on Windows: Windows Sockets 2.2 from WS2_32.DLL, loaded when the first client is made.
// Error numbers are the system's own.
#include "net/net_error.h"
#include "net/socket.h"
#include "net/socket_system.h"

#include <climits>
#include <mutex>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace korvane::net {

// Windows Sockets already gives WinSock numbers, so no mapping is needed.
int winsockNumberFor(int systemErrorNumber) {
    return systemErrorNumber;
}

} // namespace korvane::net

namespace korvane::net::system {

namespace {

// The library's calls, looked up once it is loaded.
struct Winsock {
    // Each pointer type is taken from the winsock2.h declaration, so a call through it checks its
    // arguments as a direct call would.
    decltype(&::WSAStartup) startup = nullptr;
    decltype(&::WSAGetLastError) lastError = nullptr;
    decltype(&::getaddrinfo) getaddrinfo = nullptr;
    decltype(&::freeaddrinfo) freeaddrinfo = nullptr;
    decltype(&::inet_pton) inet_pton = nullptr;
    decltype(&::socket) socket = nullptr;
    decltype(&::closesocket) closesocket = nullptr;
    decltype(&::connect) connect = nullptr;
    decltype(&::ioctlsocket) ioctlsocket = nullptr;
    decltype(&::select) select = nullptr;
    decltype(&::getsockopt) getsockopt = nullptr;
    decltype(&::setsockopt) setsockopt = nullptr;
    decltype(&::recv) recv = nullptr;
    decltype(&::send) send = nullptr;
};

// Guards g_winsock and g_started while startSocketsFrom runs; no other code writes them.
std::mutex g_startLock;
Winsock g_winsock;
// Set only once the library has loaded, every call has been found and WSAStartup has given 2.2. A
// failure leaves it false, so the next call tries again.
bool g_started = false;

template <typename Function> bool lookUp(HMODULE library, const char* name, Function& function) {
    // GetProcAddress returns a generic procedure pointer; casting it through void* gives the
    // field's exact type. The result is null when the name is not exported.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

bool lookUpAll(HMODULE library, Winsock& w) {
    // The && chain stops at the first missing name. w is then only partly filled, but it is thrown
    // away and g_winsock is left untouched.
    return lookUp(library, "WSAStartup", w.startup) &&
           lookUp(library, "WSAGetLastError", w.lastError) &&
           lookUp(library, "getaddrinfo", w.getaddrinfo) &&
           lookUp(library, "freeaddrinfo", w.freeaddrinfo) &&
           lookUp(library, "inet_pton", w.inet_pton) && lookUp(library, "socket", w.socket) &&
           lookUp(library, "closesocket", w.closesocket) && lookUp(library, "connect", w.connect) &&
           lookUp(library, "ioctlsocket", w.ioctlsocket) && lookUp(library, "select", w.select) &&
           lookUp(library, "getsockopt", w.getsockopt) &&
           lookUp(library, "setsockopt", w.setsockopt) && lookUp(library, "recv", w.recv) &&
           lookUp(library, "send", w.send);
}

// resolve, isAddressLiteral and openSocket start the library on first use. Later calls take a
// socket that only openSocket can produce, so they read g_winsock directly.
const Winsock& winsock() {
    startSockets();
    return g_winsock;
}

SOCKET handleOf(Socket socket) {
    return static_cast<SOCKET>(socket);
}

int lastError() {
    // Must run right after the failing call and on the same thread, since WSAGetLastError keeps
    // one value per thread.
    return g_winsock.lastError();
}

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

const sockaddr* addressOf(const Endpoint& endpoint) {
    return reinterpret_cast<const sockaddr*>(endpoint.address.data());
}

int lengthOf(const Endpoint& endpoint) {
    return static_cast<int>(endpoint.address.size());
}

// A set of the one socket, as select takes it.
fd_set setOf(Socket socket) {
    // Only the one entry is filled in. select rewrites the sets it is given, so each wait needs
    // fresh ones.
    fd_set set{};
    set.fd_count = 1;
    set.fd_array[0] = handleOf(socket);
    return set;
}

timeval intervalOf(int milliseconds) {
    timeval interval{};
    interval.tv_sec = milliseconds / 1000;
    // 1500 ms, for example, gives tv_sec 1 and tv_usec 500000.
    interval.tv_usec = (milliseconds % 1000) * 1000;
    return interval;
}

int setBlocking(Socket socket, bool blocking) {
    // FIONBIO takes 1 for non-blocking and 0 for blocking, the opposite of the flag passed in.
    u_long nonBlocking = blocking ? 0 : 1;
    return g_winsock.ioctlsocket(handleOf(socket), FIONBIO, &nonBlocking) == 0 ? 0 : lastError();
}

int clampedLength(std::size_t length) {
    // recv and send take an int length, so a longer request is cut to INT_MAX. The callers go on
    // from the count returned, as sendAll does.
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

} // namespace

void startSockets() {
    startSocketsFrom("WS2_32.DLL");
}

void startSocketsFrom(const char* library) {
    // Under the lock, threads that call at the same moment load and start the library only once.
    // When the DLL or any call is missing, the module is freed and the error names the library
    // given.
    std::lock_guard lock(g_startLock);
    if (g_started)
        return;
    const HMODULE module = ::LoadLibraryA(library);
    Winsock w;
    if (module == nullptr || !lookUpAll(module, w)) {
        if (module != nullptr)
            ::FreeLibrary(module);
        throw HttpError("Error on loading Winsock2 library (" + std::string(library) + ")");
    }
    WSADATA data{};
    // MAKEWORD(2, 2) asks for version 2.2. A DLL that agrees only to another version is refused as
    // an initialisation error.
    if (w.startup(MAKEWORD(2, 2), &data) != 0 || data.wVersion != MAKEWORD(2, 2))
        throw HttpError("Winsock Initialization Error.");
    // Loaded and started for the rest of the process.
    g_winsock = w;
    g_started = true;
}

std::vector<Endpoint> resolve(const std::string& host, int port) {
    const Winsock& w = winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Uses the same hints as the POSIX form and gives the same empty result on any failure. The
    // list is freed once each address has been copied into an Endpoint.
    if (w.getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return {};
    std::vector<Endpoint> endpoints;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        endpoints.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                             std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen),
                             isUnspecified(a->ai_addr)});
    }
    w.freeaddrinfo(found);
    return endpoints;
}

bool isAddressLiteral(const std::string& host) {
    const Winsock& w = winsock();
    in6_addr address;
    return w.inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           w.inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

Socket openSocket(const Endpoint& endpoint, int& error) {
    const Winsock& w = winsock();
    // Calls winsock first, which starts the library, so later calls may use g_winsock directly.
    const SOCKET socket = w.socket(endpoint.family, endpoint.type, endpoint.protocol);
    if (socket == INVALID_SOCKET) {
        error = lastError();
        return kNoSocket;
    }
    // Not handed to programs this one starts.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(socket);
}

void closeSocket(Socket socket) {
    if (socket != kNoSocket)
        g_winsock.closesocket(handleOf(socket));
}

int connectSocket(Socket socket, const Endpoint& endpoint) {
    if (g_winsock.connect(handleOf(socket), addressOf(endpoint), lengthOf(endpoint)) != 0)
        return lastError();
    return 0;
}

int connectCallingMeanwhile(Socket socket, const Endpoint& endpoint, int intervalMs,
                            const std::function<void()>& whileWaiting) {
    // Non-blocking makes connect return WSAEWOULDBLOCK at once. select then waits up to intervalMs
    // per slice, and whileWaiting runs after each slice in which nothing happened.
    if (const int error = setBlocking(socket, false); error != 0)
        return error;
    if (g_winsock.connect(handleOf(socket), addressOf(endpoint), lengthOf(endpoint)) != 0) {
        if (const int error = lastError(); error != WSAEWOULDBLOCK)
            return error;
        for (;;) {
            // A failed connection shows in the exception set, not as writable.
            fd_set writable = setOf(socket);
            fd_set failed = setOf(socket);
            timeval interval = intervalOf(intervalMs);
            // Windows Sockets ignores select's first argument, so 0 is enough.
            const int ready = g_winsock.select(0, nullptr, &writable, &failed, &interval);
            if (ready < 0)
                return lastError();
            if (ready > 0 && failed.fd_count > 0) {
                int error = 0;
                int size = sizeof error;
                if (g_winsock.getsockopt(handleOf(socket), SOL_SOCKET, SO_ERROR,
                                         reinterpret_cast<char*>(&error), &size) != 0)
                    return lastError();
                // If SO_ERROR reads 0 after a failure, the result is still reported as a refused
                // connection, so a failure never returns 0.
                return error != 0 ? error : WSAECONNREFUSED;
            }
            if (ready > 0)
                break;
            whileWaiting();
        }
    }
    // Switches back to blocking, so receives and sends wait in the system; returns 0 or the
    // ioctlsocket error.
    return setBlocking(socket, true);
}

void setNoDelay(Socket socket) {
    const BOOL on = TRUE;
    g_winsock.setsockopt(handleOf(socket), IPPROTO_TCP, TCP_NODELAY,
                         reinterpret_cast<const char*>(&on), sizeof on);
}

Wait waitReadable(Socket socket, int timeoutMs) {
    fd_set readable = setOf(socket);
    timeval interval = intervalOf(timeoutMs);
    // A negative timeout passes a null interval, which select takes as no limit; 0 gives a zero
    // interval, which only looks.
    const int ready =
        g_winsock.select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &interval);
    return ready > 0 ? Wait::ready : ready == 0 ? Wait::timedOut : Wait::failed;
}

long receive(Socket socket, char* data, std::size_t length, int& error) {
    for (;;) {
        // WSAEINTR is retried. Any other failure returns -1 with error set, and 0 is an orderly
        // close.
        const int n = g_winsock.recv(handleOf(socket), data, clampedLength(length), 0);
        if (n != SOCKET_ERROR)
            return n;
        error = lastError();
        if (error != WSAEINTR)
            return -1;
    }
}

long send(Socket socket, const char* data, std::size_t length, int& error) {
    for (;;) {
        const int n = g_winsock.send(handleOf(socket), data, clampedLength(length), 0);
        if (n != SOCKET_ERROR)
            return n;
        error = lastError();
        if (error != WSAEINTR)
            return -1;
    }
}

// Windows has no pipe. open always fails, so Connection::receiveIntoPipe marks the pipe as failed
// on its first call and bodies go through the receive buffer.
ReceivePipe::~ReceivePipe() = default;

bool ReceivePipe::open() {
    return false;
}

long ReceivePipe::spliceFrom(Socket, std::size_t, int&) {
    // Connection never calls this, because open has already failed; it still answers
    // kCannotSplice.
    return kCannotSplice;
}

} // namespace korvane::net::system
