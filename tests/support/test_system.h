#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The sockets and pipes the test fixtures use: test_system_posix.cpp and
// test_system_windows.cpp hold the two systems' forms.
namespace korvane::test::sockets {

using Handle = std::intptr_t;
inline constexpr Handle kNone = -1;

// A socket listening on 127.0.0.1 at an ephemeral port; throws std::runtime_error.
Handle listenOnLoopback(int& port, int backlog = 16);
// The next connection, with TCP_NODELAY; kNone when none came.
Handle acceptConnection(Handle listener);
// A connection to 127.0.0.1:port started without waiting for it to open.
Handle startConnecting(int port);
// Whether something can be received (bytes, a close) within timeoutMs.
bool waitReadable(Handle socket, int timeoutMs);
bool sendAll(Handle socket, const char* data, std::size_t length);
// The count received, 0 for a close, negative for a failure.
long receiveSome(Handle socket, char* data, std::size_t length);
// FIN after what was sent.
void shutdownSending(Handle socket);
// Wakes a thread blocked in a receive or an accept on it.
void shutdownBoth(Handle socket);
// Makes the close an abortive one (SO_LINGER 0): the peer sees a reset.
void resetWhenClosed(Handle socket);
void closeSocket(Handle socket);

} // namespace korvane::test::sockets

namespace korvane::test::pipes {

// A pipe of C runtime descriptors (which read(2) and _read take), and how much it holds
// without a writer waiting; false when the system gives none.
bool open(int ends[2], std::size_t& capacity);
bool writeAll(int end, const char* data, std::size_t length);
void close(int end);

} // namespace korvane::test::pipes

namespace korvane::test::system {

// Facts of the system the tests run on, for the few expectations that differ.
bool onWindows();
// Whether this runs under wine, whose sockets differ from Windows' in a few timings.
bool underWine();
// The name a program is built under: "name", or "name.exe" on Windows.
std::string programName(const std::string& base);
// The system's number for a file held by another process (EWOULDBLOCK from the lock on POSIX,
// ERROR_SHARING_VIOLATION on Windows) and for a missing folder on the way.
int fileInUseError();
int missingFolderError();
// ... and for a folder where a file is to be created (EISDIR, ERROR_ACCESS_DENIED).
int folderInTheWayError();
// ... and for a file where a folder is to be (ENOTDIR, ERROR_DIRECTORY).
int notAFolderError();
// The exit code a korvane-cli interrupted by Ctrl+C ends with: 128 + SIGINT, or
// STATUS_CONTROL_C_EXIT as Windows ends a program on Ctrl+C.
int interruptedExitCode();
// The room a file takes on its disk, also while another process writes it (on Windows, one
// that shares it with nobody): less than its size where it has holes.
std::uint64_t allocatedSize(const std::string& path);
// The reason a listing gives for an archive another process is writing.
std::string fileInUseText();

// A path below which no folder can be made, the failure being missingFolderError(): one in a
// file system that takes no folders (POSIX), or below a file it writes into scratch (Windows).
std::string folderThatCannotBeMade(const std::string& scratch);
// The path as an archive's entry names an absolute one: from the root, "/" between folders,
// no drive.
std::string absoluteEntryName(const std::string& path);

// This process's id, as the system numbers processes.
int currentProcessId();
// The id of a process that has ended: a child started, waited for and let go.
int endedProcessId();
// Another process that runs now (init on POSIX, one of the system's own on Windows); 0 when
// none is seen.
int otherRunningProcessId();
// Makes link (a name not yet taken) lead to the folder target, in the first way the system
// allows: a symbolic link on POSIX; a junction, else a symbolic link, on Windows. False where
// none works (wine makes neither), with what each way gave added to *why.
bool makeFolderLink(const std::string& target, const std::string& link, std::string* why = nullptr);

} // namespace korvane::test::system
