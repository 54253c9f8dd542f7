// Who a process is on Linux: the machine id, the boot id, the PID namespace, the number in it
// and the start time from /proc.
#include "support/process_identity.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

std::uint64_t digestOfFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    return length == 0 ? 0 : detail::digest(text, length);
}

// /proc numbers processes as this process does: it may be the mount of an outer namespace.
bool procIsOurs() {
    char link[32];
    const ssize_t n = ::readlink("/proc/self", link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)) == std::to_string(::getpid());
}

// Field 22 of /proc/PID/stat, after the command name in parentheses; 0 when not readable.
std::uint64_t startTime(std::uint64_t number) {
    const std::string path = "/proc/" + std::to_string(number) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char* p = std::strrchr(text, ')');
    for (int field = 2; p && field < 22; ++field)
        p = std::strchr(p + 1, ' ');
    return p ? std::strtoull(p + 1, nullptr, 10) : 0;
}

} // namespace

namespace detail {

ProcessIdentity askCurrentProcess() {
    ProcessIdentity self;
    self.machine = digestOfFile("/etc/machine-id");
    self.boot = digestOfFile("/proc/sys/kernel/random/boot_id");
    struct stat st {};
    if (::stat("/proc/self/ns/pid", &st) == 0)
        self.space = static_cast<std::uint64_t>(st.st_ino);
    self.number = static_cast<std::uint64_t>(::getpid());
    if (procIsOurs())
        self.started = startTime(self.number);
    return self;
}

ProcessFate fateOfNumber(std::uint64_t number, std::uint64_t started) {
    if (number == 0 || number > INT32_MAX)
        return ProcessFate::Unknown;
    if (::kill(static_cast<pid_t>(number), 0) != 0)
        return errno == ESRCH ? ProcessFate::Gone : ProcessFate::Running;
    // That number runs: the same process only if it started when the file's did.
    if (started == 0 || currentProcess().started == 0)
        return ProcessFate::Running;
    const std::uint64_t now = startTime(number);
    return now != 0 && now != started ? ProcessFate::Gone : ProcessFate::Running;
}

} // namespace detail

} // namespace korvane
