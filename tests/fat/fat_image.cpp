/*
 * Makes a FAT32 image file with mkfs.vfat, mounts it through a fusefat child kept in the
 * foreground, and takes it down again. Child programs are started by spawn with their output sent
 * to /dev/null, and run waits for one and turns its end into an exit code. Whether the card is
 * mounted is judged by comparing the device number of the mount point with that of its parent
 * folder. m_pid holds the fusefat child: mount sets it, and unmount reaps it and sets it back to
 * -1, so unmount does nothing when no child is held.
 */
#include "fat_image.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvane::test {

namespace {

using namespace std::chrono_literals;

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // start <= size lets a trailing colon give one last, empty folder, tried as "/program"; for
    // "a:b" it tries a/program, then b/program, and stops with start at 4.
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Starts the program with its output dropped; with dieWithUs, it gets SIGTERM when we end.
int spawn(const std::vector<std::string>& args, bool dieWithUs) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork so that the child can see whether we already ended before
    // PR_SET_PDEATHSIG took hold; a changed parent makes it exit with 127 instead of outliving us.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (dieWithUs && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent))
            ::_exit(127);
        // The same descriptor serves as stdin, stdout and stderr, so the child neither reads our
        // input nor prints into the test output.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The child's pid, or -1 when the fork failed.
    return pid;
}

// -1 when the fork or the wait failed or the child ended by a signal; otherwise its exit status,
// which is 127 when the program could not be started.
int run(const std::vector<std::string>& args) {
    const int pid = spawn(args, false);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when stat fails, so a missing path still yields a value that can be compared.
dev_t deviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Everything before the last slash; with no slash, npos keeps the whole path.
std::string parentOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

} // namespace

std::string FatImage::unavailable() {
    if (::geteuid() != 0)
        return "not root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse";
    for (const char* program : {"fusefat", "fusermount", "mkfs.vfat"}) {
        if (!onPath(program))
            return std::string("no ") + program + " (Debian packages fusefat, dosfstools)";
    }
    return {};
}

FatImage::FatImage(const std::string& folder, std::int64_t bytes)
    : m_image(folder + "/card.img"), m_mountPoint(folder + "/card") {
    // O_EXCL fails when card.img already exists, so a folder holds at most one image.
    const int fd = ::open(m_image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The file is grown to the requested size, 64 MiB by default, before mkfs.vfat formats it.
    const bool sized = fd >= 0 && ::ftruncate(fd, bytes) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!sized || run({"mkfs.vfat", "-F", "32", m_image}) != 0)
        throw std::runtime_error("cannot make the FAT32 image " + m_image);
    if (::mkdir(m_mountPoint.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + m_mountPoint);
    mount();
}

FatImage::~FatImage() {
    unmount();
}

void FatImage::remount() {
    unmount();
    mount();
}

bool FatImage::ejectAndReinsert() {
    // Busy for a moment after a file is closed: a few tries within a second.
    bool ejected = false;
    // Plain fusermount -u up to 10 times, 100 ms apart; a lazy unmount is never tried here.
    for (int attempt = 0; attempt < 10 && !ejected; ++attempt) {
        ejected = run({"fusermount", "-u", m_mountPoint}) == 0;
        if (!ejected)
            std::this_thread::sleep_for(100ms);
    }
    if (ejected) {
        unmount(); // fusefat has ended: reaped here
        mount();
    }
    return ejected;
}

void FatImage::mount() {
    // As the card is mounted by hand (fusefat -o rw+), in the foreground so that it is ours.
    m_pid =
        spawn({"fusefat", "-f", "-o", "rw+", "-o", "auto_unmount", m_image, m_mountPoint}, true);
    // Taken before fusefat mounts; once the mount point shows another device, the card is in
    // place.
    const dev_t outside = deviceOf(parentOf(m_mountPoint));
    // Polls every 20 ms and gives up once fusefat has exited, which reaps it, or after more than
    // 10 s.
    for (auto waited = 0ms; m_pid > 0; waited += 20ms) {
        if (deviceOf(m_mountPoint) != outside)
            return;
        int status = 0;
        if (waited > 10s || ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            break;
        std::this_thread::sleep_for(20ms);
    }
    // Takes down whatever was left before the error is thrown; the destructor does not run for a
    // constructor that throws.
    unmount();
    throw std::runtime_error("fusefat did not mount " + m_image);
}

void FatImage::unmount() {
    if (m_pid <= 0)
        return;
    const dev_t outside = deviceOf(parentOf(m_mountPoint));
    // Busy for a moment after a file is closed; lazily at last.
    for (int attempt = 0; attempt < 50 && deviceOf(m_mountPoint) != outside; ++attempt) {
        if (run({"fusermount", "-u", m_mountPoint}) == 0)
            break;
        std::this_thread::sleep_for(100ms);
    }
    if (deviceOf(m_mountPoint) != outside)
        run({"fusermount", "-u", "-z", m_mountPoint});
    int status = 0;
    // Waits up to 5 s for fusefat to exit on its own, then sends SIGTERM and waits without a
    // limit.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

} // namespace korvane::test
