// Child processes on Windows: CreateProcessW with both output streams on pipes, each child on a
// console of its own (without a window) so that Ctrl+C reaches it and nobody else.
#include "child_process.h"

#include "support/windows_text.h"

#include <stdexcept>
#include <thread>
#include <windows.h>

namespace korvane::test {

namespace {

// What kill() ends the child with: 128 + SIGKILL, as a POSIX shell reports a killed program,
// and never STILL_ACTIVE, which would read as a process that still runs.
constexpr UINT kKilledCode = 137;

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

void closeHandle(std::intptr_t& handle) {
    if (handle != -1)
        ::CloseHandle(handleOf(handle));
    handle = -1;
}

// One argument as the C runtime's parser of the command line reads it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and one more escapes it.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, L'\\');
    return out + L'"';
}

// A pipe whose writing end the child inherits; the reading end stays ours alone.
void inheritedPipe(HANDLE& reading, HANDLE& writing) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!::CreatePipe(&reading, &writing, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
}

void readToEnd(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        sink.append(buffer, n);
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingFolder) {
    HANDLE out[2];
    HANDLE err[2];
    inheritedPipe(out[0], out[1]);
    inheritedPipe(err[0], err[1]);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherit, OPEN_EXISTING, 0, nullptr);

    std::wstring commandLine = quoted(windows::wideFromAnsi(program));
    for (const auto& arg : args)
        commandLine += L" " + quoted(windows::wideFromAnsi(arg));
    const std::wstring folder = windows::wideFromAnsi(workingFolder);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out[1];
    startup.hStdError = err[1];
    PROCESS_INFORMATION started{};
    // A console of its own: Ctrl+C for it is delivered to its console's processes.
    const BOOL created = ::CreateProcessW(
        windows::wideFromAnsi(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW, nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &started);
    const DWORD error = ::GetLastError();
    for (const HANDLE ours : {out[1], err[1], nothing})
        ::CloseHandle(ours);
    if (!created) {
        ::CloseHandle(out[0]);
        ::CloseHandle(err[0]);
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) +
                                 ")");
    }
    ::CloseHandle(started.hThread);
    m_pid = static_cast<int>(started.dwProcessId);
    m_process = reinterpret_cast<std::intptr_t>(started.hProcess);
    m_out = reinterpret_cast<std::intptr_t>(out[0]);
    m_err = reinterpret_cast<std::intptr_t>(err[0]);
}

ChildProcess::~ChildProcess() {
    if (m_process != -1) {
        ::TerminateProcess(handleOf(m_process), kKilledCode);
        ::WaitForSingleObject(handleOf(m_process), INFINITE);
    }
    closeHandle(m_process);
    closeHandle(m_out);
    closeHandle(m_err);
}

void ChildProcess::interrupt() {
    if (m_process == -1)
        return;
    // Only a process on the child's console can send Ctrl+C there; a helper joins it for
    // that, so the tests' own console (if any) is never left.
    const Result sent = runChild(KORVANE_CONSOLE_INTERRUPT, {std::to_string(m_pid)}, "");
    if (sent.code != 0)
        throw std::runtime_error("Ctrl+C not delivered: " + sent.err);
}

void ChildProcess::terminate() {
    kill();
}

void ChildProcess::kill() {
    if (m_process != -1 && ::TerminateProcess(handleOf(m_process), kKilledCode))
        m_killed = true;
}

ChildProcess::Result ChildProcess::wait() {
    Result result;
    // Anonymous pipes have no waits on several at once: one thread for each.
    std::thread errors(readToEnd, handleOf(m_err), std::ref(result.err));
    readToEnd(handleOf(m_out), result.out);
    errors.join();
    closeHandle(m_out);
    closeHandle(m_err);
    ::WaitForSingleObject(handleOf(m_process), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(handleOf(m_process), &code);
    closeHandle(m_process);
    m_pid = -1;
    result.code = static_cast<int>(code);
    result.killed = m_killed && code == kKilledCode;
    return result;
}

ChildProcess::Result runChild(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workingFolder) {
    return ChildProcess(program, args, workingFolder).wait();
}

} // namespace korvane::test
