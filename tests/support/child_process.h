#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

// A program run as a child process with its stdout and stderr captured, for tests that need
// the real executable: its own program folder, its exit code, being stopped from outside.
// child_process_posix.cpp and child_process_windows.cpp hold the two systems' forms.
class ChildProcess {
public:
    struct Result {
        int code = -1;       // the exit code; -1 when a signal ended it
        int signal = 0;      // the signal that ended it, 0 when it exited (POSIX)
        bool killed = false; // ended by kill()
        std::string out;
        std::string err;
    };

    // Starts program with args (without the program name) in workingFolder (empty: the current
    // one); stdin is empty.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workingFolder);
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    // Ctrl+C: SIGINT, or CTRL_C_EVENT on the child's own console on Windows.
    void interrupt();
    // SIGTERM. Windows asks a console program nothing before TerminateProcess: there, kill().
    void terminate();
    // At once, no code of the child's running after it: SIGKILL, or TerminateProcess.
    void kill();
    // Reads both streams to their end and waits for the exit.
    Result wait();

private:
    int m_pid = -1;
    std::intptr_t m_process = -1; // its handle on Windows
    // The reading ends: file descriptors on POSIX, handles on Windows.
    std::intptr_t m_out = -1;
    std::intptr_t m_err = -1;
    bool m_killed = false;
};

// Runs it to its end.
ChildProcess::Result runChild(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workingFolder);

} // namespace korvane::test
