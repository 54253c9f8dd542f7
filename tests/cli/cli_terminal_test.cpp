// What korvane-cli lets reach a terminal: control bytes from servers, catalogues and
// arguments are escaped in every message on stderr, and in log lines and rows on stdout when
// stdout is a terminal; into a pipe or a file, stdout carries the bytes as they are.
#include "cli/cli.h"
#include "cli/cli_view.h"

#include "cli_runner.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "scratch_dir.h"

#include "test_system.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvane::cli {
namespace {

using test::LoopbackServer;
using test::reply;

// A row name that would set the terminal's title, clear it and turn its text red, the last
// with an 8-bit CSI raw and in UTF-8.
const std::string kHostile = "Pwn\x1b]0;owned\x07\x1b[2J\x9b"
                             "31m\xc2\x9b"
                             "1m";
const std::string kHostileShown = "Pwn\\x1b]0;owned\\x07\\x1b[2J\\x9b31m\\xc2\\x9b1m";

// The catalogue puts kHostile in a row name, and raw control bytes in the server field (ESC) and
// the local field (a tab). Only the verbose runs print those two fields.
TEST(CliTerminal, RowsOnStdoutAreEscapedOnlyOnATerminal) {
    test::ScratchDir dir;
    const test::CurrentFolderGuard guard(dir.path());
    LoopbackServer server(
        LoopbackServer::fixedBody("[items]\n" + kHostile +
                                  "=1\nplain=0\n[FileServer]\nFileServer0=http://h/\x1b[1m.zip\n"
                                  "[FileLocal]\nFileLocal0=a\tb.zip\n"));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // Each case gives the arguments added after the server, the streams runCli reports as
    // terminals, and the exact stdout expected.
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        Terminals terminals;
        std::string out;
    };
    // Only Terminals.out decides whether rows are escaped. In the fourth case stderr is a terminal
    // and stdout a pipe, so the rows carry the raw bytes, including ESC in the URL and the tab
    // inside "a\tb.zip". In the third case the tab inside the local name becomes \x09, while the
    // tabs that separate the fields stay.
    const Case cases[] = {
        {"a pipe: the bytes as they are", {}, {}, "[x] " + kHostile + "\n[ ] plain\n"},
        {"a terminal", {}, {.out = true}, "[x] " + kHostileShown + "\n[ ] plain\n"},
        {"a terminal, verbose: the tabs between fields stay",
         {"--verbose"},
         {.out = true, .err = true},
         "[x] " + kHostileShown + "\thttp://h/\\x1b[1m.zip\ta\\x09b.zip\n[ ] plain\t0\t0\n"},
        {"stderr a terminal, stdout a pipe",
         {"--verbose"},
         {.err = true},
         "[x] " + kHostile + "\thttp://h/\x1b[1m.zip\ta\tb.zip\n[ ] plain\t0\t0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"update", "--server", host};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = test::runCli(args, c.terminals);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out, c.out);
        // The hostile name contains the bell byte 0x07. Stderr may hold a progress line, but in no
        // case may it hold that byte.
        EXPECT_EQ(result.err.find('\x07'), std::string::npos) << "at most a progress line";
    }
}

// CliView is driven directly here, with no process. Its fourth argument says whether stdout is a
// terminal, and the third is false in both runs.
TEST(CliTerminal, LogLinesAreEscapedOnlyOnATerminalAndMessagesAlways) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "stdout a terminal" : "stdout a pipe");
        std::ostringstream out;
        std::ostringstream err;
        {
            // The view lives only in this block, so out and err are read after it has been
            // destroyed.
            CliView view(out, err, false, terminal);
            view.appendLog("[+] " + kHostile + " Downloaded");
            view.showMessage("1 entry of \"/p/a\x1b\x9b.zip\" was not extracted:\nx: damaged");
        }
        EXPECT_EQ(out.str(), "[+] " + (terminal ? kHostileShown : kHostile) + " Downloaded\n");
        // The message reaches stderr escaped whether or not stdout is a terminal. Its newline
        // stays a real line break, while ESC and 0x9b in the file name become \x1b and \x9b.
        EXPECT_EQ(err.str(), "1 entry of \"/p/a\\x1b\\x9b.zip\" was not extracted:\nx: damaged\n");
    }
}

TEST(CliTerminal, ErrorsAndUsageMessagesOnStderrAreEscaped) {
    test::ScratchDir dir;
    const test::CurrentFolderGuard guard(dir.path());
    // This server's 404 status line carries the control bytes, and the CLI reports that status
    // line as its error.
    LoopbackServer statusLine([](const std::string&) {
        return reply("HTTP/1.1 404 \x1b]0;owned\x07\x1b[2J\x9b"
                     "2JNot Found\r\nContent-Length: 0\r\n\r\n");
    });
    // Nothing listens on this port, so the connection is refused.
    const std::string refusedPort = std::to_string(test::unusedPort());
    // Windows names the drive, and gives its own reason.
    const bool onWindows = test::system::onWindows();
    const std::string missing = onWindows ? "C:\\nonexistent\\" : "/nonexistent/";
    // The ESC in the file name comes from the argument. On Windows only the message up to the file
    // name is expected, because the reason differs there and the check below is a prefix match.
    const std::string fileError =
        onWindows ? "Cannot create file \"C:\\nonexistent\\\\x1b[2J\". "
                  : "Cannot create file \"/nonexistent/\\x1b[2J\". No such file or directory.\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // Only bytes that come from outside are escaped: the socket error form keeps its own "\r\n"
    // raw. An unknown command exits with 2, the other cases with 1.
    const Case cases[] = {
        {"a server's status line",
         {"update", "--server", "127.0.0.1:" + std::to_string(statusLine.port())},
         1,
         "HTTP/1.1 404 \\x1b]0;owned\\x07\\x1b[2J\\x9b2JNot Found.\n"},
        {"the socket error form keeps its line break",
         {"update", "--server", "127.0.0.1:" + refusedPort},
         1,
         "Socket Error # 10061\r\nConnection refused.\n"},
        {"a file name", {"fetch", "http://127.0.0.1:1/", missing + "\x1b[2J"}, 1, fileError},
        {"an unknown command", {"\x1b[2J"}, 2, "korvane-cli: unknown command: \\x1b[2J\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs once with both streams as pipes and once with both as terminals, because
        // stderr must be escaped either way.
        for (const Terminals terminals : {Terminals{}, Terminals{.out = true, .err = true}}) {
            const auto result = test::runCli(c.args, terminals);
            EXPECT_EQ(result.code, c.code);
            // A prefix match lets usage text or a platform's own reason follow the expected start.
            EXPECT_TRUE(result.err.starts_with(c.err)) << result.err << "\nexpected: " << c.err;
            EXPECT_EQ(result.out, "");
        }
    }
}

} // namespace
} // namespace korvane::cli
