/*
 * The POSIX form of ChildProcess. fork and execv start the program with stdin on /dev/null and
 * stdout and stderr on two pipes. wait reads both pipes to their end, then reaps the child, and
 * the signal methods go to the child's pid. wait sets m_pid to -1, so later signals and the
 * destructor leave the reaped pid alone.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {

namespace {

void sendSignal(int pid, int number) {
    if (pid > 0)
        ::kill(pid, number);
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingFolder) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these pipe ends out of other programs started later. dup2 below gives the
    // child's copies as 0, 1 and 2 without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // argv is built before fork because the child may then make only async-signal-safe calls,
    // which rules out allocating.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // Only async-signal-safe calls from here on.
        const int devNull = ::open("/dev/null", O_RDONLY);
        // Any failing step, or an execv that returns, ends the child with 127, which wait reports
        // as its code.
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(out[1], 1) < 0 ||
            ::dup2(err[1], 2) < 0 ||
            (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0))
            ::_exit(127);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed before this, so reads here end once the child's copies
    // close.
    m_out = out[0];
    m_err = err[0];
}

ChildProcess::~ChildProcess() {
    // Kills a child still running and reaps it.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        ::close(static_cast<int>(m_out));
    if (m_err >= 0)
        ::close(static_cast<int>(m_err));
}

void ChildProcess::interrupt() {
    sendSignal(m_pid, SIGINT);
}

void ChildProcess::terminate() {
    sendSignal(m_pid, SIGTERM);
}

void ChildProcess::kill() {
    sendSignal(m_pid, SIGKILL);
}

ChildProcess::Result ChildProcess::wait() {
    Result result;
    pollfd fds[2] = {{static_cast<int>(m_out), POLLIN, 0}, {static_cast<int>(m_err), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            // One read per ready pipe in each round keeps both drained, so a child filling one
            // pipe is not blocked while the other is read. End of file, or an error other than
            // EINTR, closes that pipe.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? m_out : m_err) = -1;
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Retries waitpid while a signal interrupts it.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    // killed is true for any SIGKILL, whether sent by kill() or from outside.
    result.killed = result.signal == SIGKILL;
    return result;
}

ChildProcess::Result runChild(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workingFolder) {
    // The temporary's destructor runs after wait and finds nothing left to kill or close.
    return ChildProcess(program, args, workingFolder).wait();
}

} // namespace korvane::test
