// install, status, verify, repair, remove, --changed and --offline in the built korvane-cli,
// against the servers users put packages on: nginx (ETag, Range, If-Range) and Python's
// http.server (Last-Modified and nothing else), both run as children on 127.0.0.1, and the
// scripted loopback server as a file server with ETags (also under wine).
#include "child_process.h"
#include "cli_runner.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "scratch_dir.h"
#include "support/error.h"
#include "support/folders.h"
#include "support/stream.h"
#include "test_system.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvane::cli {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::readFile;
using test::writeFile;

// The name the copied program takes under program/, as test::system::programName gives it for this
// platform.
const std::string kCli = test::system::programName("korvane-cli");
constexpr const char* kNginx = "/usr/sbin/nginx";

// Polls for a listening server by fetching the catalogue path up to 500 times, 10 ms apart, so it
// gives up after about five seconds of sleeps plus request time. A Get that throws Error counts as
// not ready yet; any Get that returns counts as answering.
bool accepts(int port) {
    for (int i = 0; i < 500; ++i) {
        try {
            net::TIdHTTP http;
            MemoryStream body;
            http.Get("http://127.0.0.1:" + std::to_string(port) + "/uploads/checklistupdate.txt",
                     body);
            return true;
        } catch (const Error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

// A real server on a free port serving root, stopped with the test.
class RealServer {
public:
    // port is used by nginx and Python; for "loopback" it is ignored and replaced by the port the
    // loopback server picks. Any kind other than "nginx" or "loopback" runs Python's http.server.
    RealServer(const std::string& kind, int port, const std::string& root,
               const std::string& scratch)
        : m_port(port) {
        if (kind == "nginx") {
            m_log = scratch + "/access.log";
            // The config keeps nginx in the foreground as one process and puts its pid, error log
            // and every temp path under scratch, so it runs without root. The log format writes
            // lines such as "GET /pkg/gpfce.zip HTTP/1.1 304", which the state test compares
            // verbatim.
            writeFile(scratch + "/nginx.conf",
                      "daemon off; master_process off; pid " + scratch +
                          "/nginx.pid;\n"
                          "error_log " +
                          scratch +
                          "/error.log;\nevents {}\nhttp {\n"
                          "  log_format k '$request $status';\n  access_log " +
                          m_log +
                          " k;\n"
                          "  client_body_temp_path " +
                          scratch + "; proxy_temp_path " + scratch + "; fastcgi_temp_path " +
                          scratch + "; uwsgi_temp_path " + scratch + "; scgi_temp_path " + scratch +
                          ";\n  server { listen 127.0.0.1:" + std::to_string(m_port) + "; root " +
                          root + "; }\n}\n");
            m_child = std::make_unique<ChildProcess>(
                kNginx, std::vector<std::string>{"-c", scratch + "/nginx.conf", "-p", scratch},
                scratch);
        } else if (kind == "loopback") {
            // The loopback server runs in this process and already knows its port, so the
            // constructor returns before the readiness poll.
            m_loopback = std::make_unique<test::LoopbackServer>(
                [root](const std::string& request) { return serveFile(root, request); });
            m_port = m_loopback->port();
            return;
        } else {
            m_child = std::make_unique<ChildProcess>(
                "/usr/bin/python3",
                std::vector<std::string>{"-m", "http.server", std::to_string(m_port), "--bind",
                                         "127.0.0.1", "--directory", root},
                scratch);
        }
        // EXPECT rather than ASSERT: a server that never answers fails the test, but construction
        // still completes and the destructor still stops the child.
        EXPECT_TRUE(accepts(m_port)) << kind << " does not answer";
    }
    ~RealServer() { stop(); }
    // Can be called more than once: the state test calls it before the offline steps and the
    // destructor calls it again. The resets make the second call do nothing. wait() follows
    // terminate() so the process is gone before the next command runs.
    void stop() {
        m_loopback.reset();
        if (m_child) {
            m_child->terminate();
            m_child->wait();
            m_child.reset();
        }
    }
    int port() const { return m_port; }
    bool scripted() const { return m_loopback != nullptr; }
    // The lines of the access log so far (nginx).
    std::string log() const { return m_log.empty() ? "" : readFile(m_log); }

private:
    int m_port;
    std::string m_log;
    std::unique_ptr<ChildProcess> m_child;
    std::unique_ptr<test::LoopbackServer> m_loopback;

    // As a static file server answers: an ETag of the content, If-None-Match honoured.
    static test::Exchange serveFile(const std::string& root, const std::string& request) {
        // Takes the path from a request line that starts with a four-character method. For
        // example, "GET /pkg/gngeo.zip HTTP/1.1" gives "/pkg/gngeo.zip", which is then resolved
        // under root.
        const std::string target = request.substr(4, request.find(' ', 4) - 4);
        std::error_code error;
        if (!fs::is_regular_file(root + target, error))
            return test::reply(test::response("404 Not Found", ""));
        const std::string body = readFile(root + target);
        // The tag depends only on the content, so an unchanged archive keeps its tag across
        // requests and a republished one almost surely gets a new tag.
        const std::string etag =
            "\"" + std::to_string(std::hash<std::string>{}(body) % 1000000007) + "\"";
        // Matches If-None-Match only as a whole header line carrying exactly this tag; a match
        // gets a bodyless 304.
        if (request.find("\r\nIf-None-Match: " + etag + "\r\n") != std::string::npos)
            return test::reply("HTTP/1.1 304 Not Modified\r\nETag: " + etag + "\r\n\r\n");
        return test::reply(test::response("200 OK", body, "ETag: " + etag + "\r\n"));
    }
};

// Each test runs once per server kind ("nginx", "python", "loopback"), set up as that kind in
// SetUp.
class CliStateTest : public ::testing::TestWithParam<std::string> {
protected:
    // Every package starts at text "name 1". The order of server and catalogue depends on the
    // kind. The loopback server must start first, since its port is known only afterwards. nginx
    // and Python need the port in their arguments, so a free port is chosen and the catalogue
    // written before they start.
    void SetUp() override {
        if (test::system::onWindows() && GetParam() != "loopback")
            GTEST_SKIP() << "nginx and Python run beside wine, not under it";
        if (GetParam() == "nginx" && !fs::exists(kNginx))
            GTEST_SKIP() << kNginx << " is not installed (Debian's nginx package)";
        if (GetParam() == "python" && !fs::exists("/usr/bin/python3"))
            GTEST_SKIP() << "/usr/bin/python3 is not installed";
        for (const char* folder : {"program", "work", "www/uploads", "www/pkg", "srv"})
            fs::create_directories(dir.file(folder));
        fs::copy_file(KORVANE_CLI_PATH, dir.file("program/" + kCli));
        for (const char* name : {"gpfce", "picodrive", "gngeo"})
            publish(name, std::string(name) + " 1");
        if (GetParam() == "loopback") {
            server = std::make_unique<RealServer>(GetParam(), 0, dir.file("www"), dir.file("srv"));
            writeCatalogue(server->port());
        } else {
            const int port = test::unusedPort();
            writeCatalogue(port);
            server =
                std::make_unique<RealServer>(GetParam(), port, dir.file("www"), dir.file("srv"));
        }
    }

    // Lists three items whose archives live under /pkg/ on this server. The catalogue sits at
    // /uploads/checklistupdate.txt, the same path that accepts polls.
    void writeCatalogue(int port) {
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/pkg/";
        writeFile(dir.file("www/uploads/checklistupdate.txt"),
                  "[items]\nGPFCE=1\nPicoDrive=1\nGnGeo=1\n[FileServer]\nFileServer0=" + base +
                      "gpfce.zip\nFileServer1=" + base + "picodrive.zip\nFileServer2=" + base +
                      "gngeo.zip\n[FileLocal]\nFileLocal0=gpfce.zip\nFileLocal1=picodrive.zip\n"
                      "FileLocal2=gngeo.zip\n");
    }

    // Each archive holds a README with the given text and a 5000-byte .gpe file, both under a
    // folder named after the package.
    void publish(const std::string& name, const std::string& text) {
        const std::string path = dir.file("www/pkg/" + name + ".zip");
        const bool replacing = fs::exists(path);
        // On a first publish, before is never used.
        const auto before = replacing ? fs::last_write_time(path) : fs::file_time_type();
        writeFile(path, test::ZipBuilder()
                            .file(name + "/README.txt", text)
                            .file(name + "/" + name + ".gpe", std::string(5000, 'g'))
                            .build());
        // Last-Modified counts whole seconds: a new copy must not share the old one's.
        if (replacing)
            fs::last_write_time(path, before + std::chrono::seconds(10));
    }

    // Adds --server host:port only to install and status, and only when --offline is absent. The
    // program runs from the work folder, so relative paths in it do not land beside the program.
    ChildProcess::Result cli(std::vector<std::string> args, bool withServer = true) {
        if (withServer && (args[0] == "install" || args[0] == "status") &&
            std::find(args.begin(), args.end(), "--offline") == args.end()) {
            args.push_back("--server");
            args.push_back("127.0.0.1:" + std::to_string(server->port()));
        }
        return test::runChild(dir.file("program/" + kCli), args, dir.file("work"));
    }

    test::ScratchDir dir;
    std::unique_ptr<RealServer> server;
    // The install folder the packages are unpacked into.
    const std::string card = dir.file("card");
};

TEST_P(CliStateTest, FromInstallToRemoveAndBackOffline) {
    auto r = cli({"install", "--folder", card});
    ASSERT_EQ(r.code, 0) << r.err;
    r = cli({"status", "--folder", card});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[x] GPFCE\tinstalled\tcurrent\n[x] PicoDrive\tinstalled\tcurrent\n"
                     "[x] GnGeo\tinstalled\tcurrent\n");

    // One package gets an edited file and another loses one. Offline status then reports changed
    // and incomplete per file, with freshness unknown because no server is asked.
    writeFile(card + "/picodrive/README.txt", "my notes");
    fs::remove(card + "/gngeo/gngeo.gpe");
    r = cli({"status", "--offline", "--verbose", "--folder", card});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[x] GPFCE\tinstalled\tunknown\n[x] PicoDrive\tchanged\tunknown\n"
                     "\tchanged: picodrive/README.txt\n[x] GnGeo\tincomplete\tunknown\n"
                     "\tmissing: gngeo/gngeo.gpe\n");
    r = cli({"verify", "--folder", card});
    // verify exits 3 when any installed package is changed or incomplete. Repair restores both
    // packages, after which it exits 0.
    EXPECT_EQ(r.code, 3);
    r = cli({"repair", "PicoDrive", "GnGeo", "--folder", card});
    EXPECT_EQ(r.code, 0) << r.err;
    r = cli({"verify", "--folder", card});
    EXPECT_EQ(r.code, 0) << r.out;
    // Repair overwrote the user's edit with the package's own text.
    EXPECT_EQ(readFile(card + "/picodrive/README.txt"), "picodrive 1");

    // Only GnGeo changes on the server, so status marks it newer and the others current.
    publish("gngeo", "gngeo 2");
    r = cli({"status", "--folder", card});
    EXPECT_EQ(r.out, "[x] GPFCE\tinstalled\tcurrent\n[x] PicoDrive\tinstalled\tcurrent\n"
                     "[x] GnGeo\tinstalled\tnewer\n");
    // The log is cut at this length so only the lines from the --changed install are compared.
    const std::string logBefore = server->log();
    r = cli({"install", "--changed", "--folder", card});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[=] GPFCE Up to date\n[=] PicoDrive Up to date\n[+] GnGeo Downloaded\n");
    EXPECT_EQ(readFile(card + "/gngeo/README.txt"), "gngeo 2");
    // The 304s show that the unchanged archives were asked for conditionally, not downloaded
    // again.
    if (GetParam() == "nginx") {
        const std::string log = server->log().substr(logBefore.size());
        EXPECT_EQ(log, "GET /uploads/checklistupdate.txt HTTP/1.1 200\n"
                       "GET /pkg/gpfce.zip HTTP/1.1 304\nGET /pkg/picodrive.zip HTTP/1.1 304\n"
                       "GET /pkg/gngeo.zip HTTP/1.1 200\n");
    }

    // remove deletes the unchanged package files but keeps the edited README and the user's own
    // file. Because something was kept, it exits 3. The package's archive is gone from program/
    // too.
    writeFile(card + "/gpfce/README.txt", "edited");
    writeFile(card + "/gpfce/mine.txt", "not the package's");
    r = cli({"remove", "GPFCE", "--folder", card});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.out.find("gpfce/README.txt: kept: changed since it was unpacked\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(card + "/gpfce/gpfce.gpe"));
    EXPECT_EQ(readFile(card + "/gpfce/mine.txt"), "not the package's");
    EXPECT_FALSE(fs::exists(dir.file("program/gpfce.zip")));

    // With the server down, install --offline unpacks from the archives kept in program/. GPFCE's
    // archive was removed above, so it alone fails, and the exit code is 3.
    server->stop();
    r = cli({"install", "--offline", "--folder", dir.file("new")});
    EXPECT_EQ(r.code, 3) << "GPFCE has no archive now";
    EXPECT_EQ(r.out, "[=] PicoDrive Unpacked\n[=] GnGeo Unpacked\n");
    EXPECT_NE(r.err.find("GPFCE: not downloaded"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir.file("new/gngeo/README.txt")), "gngeo 2");
    r = cli({"status", "--offline", "--folder", dir.file("new")});
    EXPECT_EQ(r.out, "[x] GPFCE\tnot downloaded\tunknown\n[x] PicoDrive\tinstalled\tunknown\n"
                     "[x] GnGeo\tinstalled\tunknown\n");
}

// Before anything is read or fetched: wrong arguments are usage errors, and a command that
// reads the catalogue file already there fails plainly when there is none.
TEST(CliStateArguments, WrongArgumentsAndAMissingCatalogueFile) {
    test::ScratchDir dir;
    // The guard makes the scratch folder current, so the catalogue file these commands read is
    // looked for there; the full path is expected in the first "Cannot open file" message.
    test::CurrentFolderGuard folder(dir.path());
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err; // its start
    };
    // Usage errors exit 2 and a missing catalogue exits 1. err is only the expected start of
    // standard error, and nothing goes to standard output in any case.
    const Case cases[] = {
        {{"repair"}, 2, "korvane-cli: repair needs NAME\nusage: korvane-cli repair "},
        {{"remove", "--keep"}, 2, "korvane-cli: remove: unexpected argument: --keep\n"},
        {{"repair", "A", "--keep-archive"}, 2, "korvane-cli: repair: unexpected argument"},
        {{"verify", "A"}, 2, "korvane-cli: verify: unexpected argument: A\n"},
        {{"status", "--folder"}, 2, "korvane-cli: --folder needs DIR\n"},
        {{"install", "--changed", "--offline"}, 2, "korvane-cli: install: --changed and"},
        {{"verify"}, 1, "Cannot open file \"" + fullPath(dir.file("checklistupdate.ini"))},
        {{"status", "--offline"}, 1, "Cannot open file \""},
        {{"install", "--offline"}, 1, "Cannot open file \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const auto result = test::runCli(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    }
    // With a catalogue present, naming an item it lacks is again a usage error.
    writeFile(dir.file("checklistupdate.ini"), "[items]\nA=1\n");
    const auto unknown = test::runCli({"remove", "B"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(unknown.err.starts_with("korvane-cli: remove: the catalogue has no row \"B\"\n"))
        << unknown.err;
}

// Each server kind's name becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(Servers, CliStateTest, ::testing::Values("nginx", "python", "loopback"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace korvane::cli
