// An interrupted download in the built korvane-cli: Ctrl+C (SIGINT, or the console's Ctrl+C
// event on Windows) and SIGTERM while a body stalls.
#include "child_process.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "test_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::cli {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::Exchange;
using test::LoopbackServer;
using test::readFile;
using test::reply;
using test::response;
using test::Step;

constexpr std::size_t kAnnounced = 1000000;
constexpr std::size_t kSent = 9 * 32768; // whole blocks, then the server stalls
constexpr std::size_t kSurelyWritten = kSent - 32768;

// Waits (bounded) until the target has been extended and most of what was sent is written. The
// bytes are read back; where the writer shares the file with nobody (Windows), what it wrote
// past the hole shows in the room the file takes.
bool waitForBody(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        std::error_code error;
        if (fs::file_size(path, error) == kAnnounced) {
            if (test::system::onWindows() ? test::system::allocatedSize(path) > kSurelyWritten
                                          : readFile(path)[kSurelyWritten - 1] == 'x')
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class CliInterrupt : public ::testing::Test {
protected:
    struct Case {
        const char* name;
        const char* command;
        bool bodyAfterHead = false; // the body then goes through the pipe into the file
    };

    CliInterrupt() {
        fs::create_directories(dir.file("program"));
        fs::copy_file(KORVANE_CLI_PATH, cli);
        fs::permissions(cli, fs::perms::owner_all);
    }

    // Stops the command by stop once most of the body is in, and checks that it ended by
    // itself with code, the target cut back to the bytes written.
    void expectCutBack(const Case& c, const std::function<void(ChildProcess&)>& stop, int code) {
        SCOPED_TRACE(c.name);
        std::string catalogue; // names the server's own port, so it is set once that is known
        LoopbackServer server([&catalogue, &c](const std::string& request) -> Exchange {
            if (request.starts_with("GET /uploads/checklistupdate.txt "))
                return reply(response("200 OK", catalogue));
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kAnnounced) + "\r\n\r\n";
            const std::string body(kSent, 'x');
            if (c.bodyAfterHead)
                return {{Step::send(head), Step::delay(50), Step::send(body), Step::delay(120000)}};
            return {{Step::send(head + body), Step::delay(120000)}};
        });
        const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
        catalogue = "[items]\nStalls=1\n[FileServer]\nFileServer0=" + server.url("/pkg.zip") +
                    "\n[FileLocal]\nFileLocal0=pkg.zip\n";
        const bool fetch = std::string(c.command) == "fetch";
        // install receives the archive beside its place, which only a whole one takes.
        const std::string target = fetch ? dir.file("out.zip") : dir.file("program/pkg.zip.part");
        fs::remove(target);
        const std::vector<std::string> args =
            fetch ? std::vector<std::string>{"fetch", server.url("/pkg.zip"), target}
                  : std::vector<std::string>{"install", "--server", hostPort};
        ChildProcess child(cli, args, dir.path());
        ASSERT_TRUE(waitForBody(target));
        stop(child);
        const auto result = child.wait();

        EXPECT_EQ(result.code, code) << result.err;
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.out, "") << "no log line for a download cut short";
        const std::string kept = readFile(target);
        EXPECT_GE(kept.size(), kSurelyWritten);
        EXPECT_LE(kept.size(), kSent);
        EXPECT_EQ(kept.find_first_not_of('x'), std::string::npos) << "no zeros past the body";
        if (!fetch) {
            EXPECT_FALSE(fs::exists(dir.file("program/pkg.zip")));
        }
    }

    test::ScratchDir dir;
    const std::string cli = dir.file("program/" + test::system::programName("korvane-cli"));
};

TEST_F(CliInterrupt, CtrlCCutsTheTargetBackToTheBytesWritten) {
    const Case cases[] = {
        {"fetch", "fetch"},
        {"install", "install"},
        {"fetch, the body after the head", "fetch", true},
    };
    for (const Case& c : cases)
        expectCutBack(
            c, [](ChildProcess& child) { child.interrupt(); }, test::system::interruptedExitCode());
}

TEST_F(CliInterrupt, SigtermCutsTheTargetBackToTheBytesWritten) {
    if (test::system::onWindows())
        GTEST_SKIP() << "Windows has no SIGTERM: TerminateProcess ends a program without "
                        "telling it, and no file can be cut back then";
    const Case cases[] = {{"fetch", "fetch"}, {"install", "install"}};
    for (const Case& c : cases)
        expectCutBack(
            c, [](ChildProcess& child) { child.terminate(); }, 143);
}

} // namespace
} // namespace korvane::cli
