// The fixtures' sockets on Windows, with Windows Sockets linked as usual (the program under test
// loads its own).
#include "test_system.h"

#include "child_process.h"
#include "scratch_dir.h"
#include "support/os_message.h"
#include "support/windows_text.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <stdexcept>
#include <vector>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <tlhelp32.h>
#include <winioctl.h>

namespace korvane::test::sockets {

namespace {

// A Handle holds the SOCKET value; casting back gives the same socket.
SOCKET handleOf(Handle socket) {
    return static_cast<SOCKET>(socket);
}

// The lambda runs once per process, the function-local static being initialized on first call even
// across threads; Winsock 2.2 is asked for. A failure is remembered, so every later call throws
// again without retrying.
void startOnce() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("loopback server: WSAStartup failed");
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

// Winsock takes int lengths, so anything above INT_MAX is cut to INT_MAX; sendAll loops for the
// rest, and receiveSome just asks for less.
int clamped(std::size_t length) {
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

} // namespace

// startOnce runs before the first Winsock call here, since this can be the first socket a test
// opens; the port is then chosen by binding to 0 and reading it back with getsockname.
Handle listenOnLoopback(int& port, int backlog) {
    startOnce();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("loopback server: socket failed");
    // Another program's listener must not share the port.
    const BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return static_cast<Handle>(s);
}

// INVALID_SOCKET is all ones, which as a Handle is -1, the same as kNone.
Handle acceptConnection(Handle listener) {
    const SOCKET s = ::accept(handleOf(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return kNone;
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<Handle>(s);
}

// FIONBIO makes connect return at once, normally with WSAEWOULDBLOCK, while the handshake goes on;
// a failed socket call returns INVALID_SOCKET, equal to kNone as a Handle.
Handle startConnecting(int port) {
    startOnce();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    const sockaddr_in address = loopback(port);
    ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return static_cast<Handle>(s);
}

bool waitReadable(Handle socket, int timeoutMs) {
    // The fd_set is filled by hand with its one socket, and select ignores its first argument on
    // Windows. 1500 ms becomes 1 s and 500000 µs. A timeout or SOCKET_ERROR gives false; a closing
    // peer counts as readable.
    fd_set readable{};
    readable.fd_count = 1;
    readable.fd_array[0] = handleOf(socket);
    timeval interval{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &interval) > 0;
}

bool sendAll(Handle socket, const char* data, std::size_t length) {
    while (length > 0) {
        // 0 or SOCKET_ERROR ends the loop with false; a partial send advances data and sends the
        // rest.
        const int n = ::send(handleOf(socket), data, clamped(length), 0);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

long receiveSome(Handle socket, char* data, std::size_t length) {
    // recv's result: the bytes received, 0 for a graceful close, SOCKET_ERROR (-1) for a failure.
    return ::recv(handleOf(socket), data, clamped(length), 0);
}

void shutdownSending(Handle socket) {
    ::shutdown(handleOf(socket), SD_SEND);
}

void shutdownBoth(Handle socket) {
    ::shutdown(handleOf(socket), SD_BOTH);
}

void resetWhenClosed(Handle socket) {
    // Linger on with 0 seconds: closesocket sends a reset and drops unsent data.
    const linger hard{1, 0};
    ::setsockopt(handleOf(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                 sizeof hard);
}

void closeSocket(Handle socket) {
    // Lets callers close a kNone from acceptConnection or startConnecting without a check.
    if (socket != kNone)
        ::closesocket(handleOf(socket));
}

} // namespace korvane::test::sockets

namespace korvane::test::pipes {

bool open(int ends[2], std::size_t& capacity) {
    // _pipe takes the buffer size to reserve, so capacity is simply the 65536 asked for. _O_BINARY
    // stops text-mode newline translation, and _O_NOINHERIT keeps child processes from getting the
    // ends.
    capacity = 65536;
    return ::_pipe(ends, static_cast<unsigned>(capacity), _O_BINARY | _O_NOINHERIT) == 0;
}

bool writeAll(int end, const char* data, std::size_t length) {
    // A single _write: false when it wrote fewer bytes than asked.
    return ::_write(end, data, static_cast<unsigned>(length)) == static_cast<int>(length);
}

void close(int end) {
    // Negative values are skipped rather than passed to _close.
    if (end >= 0)
        ::_close(end);
}

} // namespace korvane::test::pipes

namespace korvane::test::system {

bool onWindows() {
    return true;
}

bool underWine() {
    // Wine's ntdll exports wine_get_version and Windows' does not; ntdll is loaded in every
    // process, so no load is needed.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string programName(const std::string& base) {
    return base + ".exe";
}

int fileInUseError() {
    return ERROR_SHARING_VIOLATION;
}

int missingFolderError() {
    return ERROR_PATH_NOT_FOUND;
}

int folderInTheWayError() {
    return ERROR_ACCESS_DENIED;
}

int notAFolderError() {
    return ERROR_DIRECTORY;
}

int interruptedExitCode() {
    // STATUS_CONTROL_C_EXIT has its high bit set, so as an int it is negative.
    return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

std::uint64_t allocatedSize(const std::string& path) {
    // Reading attributes only: no share mode stands in the way.
    const HANDLE file = ::CreateFileW(windows::wideFromAnsi(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    FILE_STANDARD_INFO info{};
    // AllocationSize counts the clusters the file holds, which is below its size for a sparse
    // file; 0 when the file cannot be opened or queried. The handle is closed before the result is
    // used.
    const bool known = ::GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
    ::CloseHandle(file);
    return known ? static_cast<std::uint64_t>(info.AllocationSize.QuadPart) : 0;
}

std::string fileInUseText() {
    // The system's own text for a sharing violation, as osMessage gives it.
    return osMessage(ERROR_SHARING_VIOLATION);
}

std::string folderThatCannotBeMade(const std::string& scratch) {
    // Writes a file named in-the-way into scratch and returns a path below it; Windows cannot make
    // a folder whose parent is a file.
    const std::string file = scratch + "\\in-the-way";
    writeFile(file, "a file, no folder");
    return file + "\\base";
}

std::string absoluteEntryName(const std::string& path) {
    std::string name = path.size() > 1 && path[1] == ':' ? path.substr(2) : path;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

int currentProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

int endedProcessId() {
    char folder[MAX_PATH];
    // The return is the length without the NUL; 0 means failure, and MAX_PATH or more means the
    // folder did not fit.
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        throw std::runtime_error("no system folder");
    // cmd.exe is run by its full path from the system folder and ends at once through exit 0; its
    // id is read before the wait.
    ChildProcess child(std::string(folder) + "\\cmd.exe", {"/c", "exit 0"}, "");
    const int pid = child.pid();
    // Waited for, its handles closed: the system forgets the process.
    child.wait();
    return pid;
}

int otherRunningProcessId() {
    // Walks a process snapshot until one other live process opens for querying; id 0 and this
    // process are skipped, and processes that refuse OpenProcess are passed over. 0 when the
    // snapshot fails or no candidate qualifies.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int found = 0;
    for (bool more = ::Process32FirstW(snapshot, &entry); more && found == 0;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == ::GetCurrentProcessId())
            continue;
        const HANDLE process =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        DWORD code = 0;
        // STILL_ACTIVE tells a running process from one that has exited but still shows in the
        // snapshot.
        if (::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE)
            found = static_cast<int>(entry.th32ProcessID);
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

namespace {

bool isReparsePoint(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction at `at` (an empty folder made here) to `target`; the error when none.
DWORD makeJunction(const std::wstring& at, const std::wstring& target) {
    // The folder is opened with backup semantics, which opening a folder needs, and
    // open-reparse-point, with no sharing. Any failure after creating it removes it again, leaving
    // the link name free for the next attempt.
    if (!::CreateDirectoryW(at.c_str(), nullptr))
        return ::GetLastError();
    const HANDLE folder =
        ::CreateFileW(at.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::RemoveDirectoryW(at.c_str());
        return error;
    }
    // The mount point's buffer: tag, lengths, then the NT path and the path to show, each
    // with its closing NUL.
    const std::wstring substitute = L"\\??\\" + target;
    const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto printBytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    // Example: target C:\t (4 characters) gives a substitute of 8 characters (16 bytes), a print
    // name of 8 bytes, pathBytes 16 + 8 + 4 = 28, and a buffer of 8 + 8 + 28 = 44 bytes; the
    // buffer starts zeroed, so both NULs are already there.
    const std::size_t pathBytes = substituteBytes + printBytes + 2 * sizeof(wchar_t);
    std::vector<BYTE> buffer(8 + 8 + pathBytes, 0);
    auto put16 = [&](std::size_t at, WORD value) { std::memcpy(&buffer[at], &value, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buffer[0], &tag, 4);
    // The data length after the 8-byte header: the four 2-byte offset and length fields plus the
    // paths, 36 in the example.
    put16(4, static_cast<WORD>(8 + pathBytes));
    put16(8, 0);
    put16(10, substituteBytes);
    // The print name starts after the substitute name and its NUL.
    put16(12, static_cast<WORD>(substituteBytes + sizeof(wchar_t)));
    put16(14, printBytes);
    std::memcpy(&buffer[16], substitute.data(), substituteBytes);
    std::memcpy(&buffer[16 + substituteBytes + sizeof(wchar_t)], target.data(), printBytes);
    DWORD returned = 0;
    const bool set =
        ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    // The error is read before CloseHandle can change it.
    const DWORD error = set ? 0 : ::GetLastError();
    ::CloseHandle(folder);
    if (error != 0)
        ::RemoveDirectoryW(at.c_str());
    return error;
}

} // namespace

// Tries a junction first, then a directory symbolic link, keeping the first that leaves a reparse
// point at link. Each failure is described in failures, joined with "; ", and added to *why only
// when both ways fail.
bool makeFolderLink(const std::string& target, const std::string& link, std::string* why) {
    std::string failures;
    const std::wstring at = windows::wideFromAnsi(link);
    const std::wstring to = windows::wideFromAnsi(target);
    const DWORD junction = makeJunction(at, to);
    if (junction == 0 && isReparsePoint(at))
        return true;
    // A junction call that reported success without a reparse point leaves a plain empty folder,
    // removed so the symbolic link can take the name.
    if (junction == 0) {
        ::RemoveDirectoryW(at.c_str());
        failures = "a junction: made, but no reparse point";
    } else {
        failures = "a junction: error " + std::to_string(junction);
    }
    // The unprivileged-create flag lets a symbolic link be made without administrator rights where
    // the system allows it.
    if (::CreateSymbolicLinkW(at.c_str(), to.c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY |
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        if (isReparsePoint(at))
            return true;
        // Wine 8 says it made one and leaves nothing there.
        ::RemoveDirectoryW(at.c_str());
        failures += "; a symbolic link: made, but no reparse point there";
    } else {
        failures += "; a symbolic link: error " + std::to_string(::GetLastError());
    }
    if (why)
        *why += failures;
    return false;
}

} // namespace korvane::test::system
