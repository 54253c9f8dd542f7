#pragma once

#include <string>
#include <vector>

namespace korvane::test {

// A program run as a child process with its stdout and stderr captured, for tests that need
// the real executable: its own program folder, its exit status, signals.
class ChildProcess {
public:
    struct Result {
        int code = -1;  // the exit status; -1 when a signal ended it
        int signal = 0; // the signal that ended it, 0 when it exited
        std::string out;
        std::string err;
    };

    // Starts program with args (without the program name) in workingFolder; stdin is empty.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workingFolder);
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    void sendSignal(int signal);
    // Reads both streams to their end and waits for the exit.
    Result wait();

private:
    int m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

// Runs it to its end.
ChildProcess::Result runChild(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workingFolder);

} // namespace korvane::test
