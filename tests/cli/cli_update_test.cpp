// Tests of korvane-cli update.
#include "cli/cli.h"

#include "child_process.h"
#include "cli_runner.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "support/folders.h"
#include "test_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvane::cli {
namespace {

// [items] maps a row name to its tick, and FileServer and FileLocal give each row's URL and local
// name by index. Only "1" ticks a row, so "true" for GnGeo prints [ ]. FileLocal lines come out of
// order and FileServer1 is empty, yet the verbose output pairs fields by index: fMSX gets an empty
// URL and fmsx.zip, and GnGeo, with no entries at index 2, shows 0 and 0.
const std::string kCatalogue = "[items]\n"
                               "GPFCE 0.3 (NES)=1\n"
                               "fMSX 3.2 (MSX)=0\n"
                               "GnGeo=true\n"
                               "[FileServer]\n"
                               "FileServer0=http://h/gpfce.zip\n"
                               "FileServer1=\n"
                               "[FileLocal]\n"
                               "FileLocal1=fmsx.zip\n"
                               "FileLocal0=gpfce.zip\n";

// Runs korvane-cli in a scratch current folder.
class CliUpdateTest : public ::testing::Test {
protected:
    using Result = test::CliResult;
    // runCli runs in this process, with the scratch folder made current by folderGuard.
    Result run(const std::vector<std::string>& args) { return test::runCli(args); }
    std::string serverArg(const test::LoopbackServer& server) const {
        return "127.0.0.1:" + std::to_string(server.port());
    }

    // Members are built in declaration order, so dir exists before folderGuard takes its path, and
    // folderGuard is destroyed before dir.
    test::ScratchDir dir;
    test::CurrentFolderGuard folderGuard{dir.path()};
};

// Each run, plain or verbose, must leave the fetched body byte for byte in checklistupdate.ini in
// the current folder, and print nothing on stderr.
TEST_F(CliUpdateTest, PrintsTheRowsWithTheirTicks) {
    test::LoopbackServer server(test::LoopbackServer::fixedBody(kCatalogue));
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        std::string out;
    };
    const Row rows[] = {
        {"plain", {}, "[x] GPFCE 0.3 (NES)\n[ ] fMSX 3.2 (MSX)\n[ ] GnGeo\n"},
        {"verbose",
         {"--verbose"},
         "[x] GPFCE 0.3 (NES)\thttp://h/gpfce.zip\tgpfce.zip\n"
         "[ ] fMSX 3.2 (MSX)\t\tfmsx.zip\n"
         "[ ] GnGeo\t0\t0\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"update"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        args.insert(args.end(), {"--server", serverArg(server)});
        const Result result = run(args);
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(test::readFile(dir.file("checklistupdate.ini")), kCatalogue);
    }
    // The catalogue is requested from the path /uploads/checklistupdate.txt on the host given with
    // --server.
    EXPECT_TRUE(
        server.requests().front().starts_with("GET /uploads/checklistupdate.txt HTTP/1.1\r\n"));
}

TEST_F(CliUpdateTest, AFailedFetchIsReportedAsTheErrorDisplayShowsIt) {
    // The one reply is a 503. The error shown is its status line with a full stop added, the exit
    // code is 1, stdout stays empty, and nothing of the body lands in checklistupdate.ini.
    test::LoopbackServer server({test::reply(test::response("503 Service Unavailable", "busy"))});
    const Result result = run({"update", "--server", serverArg(server)});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "HTTP/1.1 503 Service Unavailable.\n");
    EXPECT_EQ(test::readFile(dir.file("checklistupdate.ini")), "");
}

// Each bad argument exits with 2, prints nothing on stdout, and puts both its reason and the usage
// on stderr. A port above 65535 is refused, and so is a value carrying a scheme or a path.
TEST_F(CliUpdateTest, WrongArgumentsShowTheUsage) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{"update", "--server"}, "--server needs HOST[:PORT]"},
        {{"update", "--server", ""}, "--server needs HOST[:PORT]"},
        {{"update", "--server", "h:99999"}, "--server \"h:99999\" has no valid port (1 to 65535)"},
        {{"update", "--server", "http://h/"}, "--server \"http://h/\" is not HOST[:PORT]"},
        {{"update", "--quiet"}, "unexpected argument: --quiet"},
        {{"update", "extra"}, "unexpected argument: extra"},
    };
    for (const Row& row : rows) {
        // The last argument names each case in the trace.
        SCOPED_TRACE(row.args.back());
        const Result result = run(row.args);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("usage: korvane-cli"), std::string::npos);
    }
    // An argument error stops the run before the catalogue file is created.
    EXPECT_FALSE(std::ifstream(dir.file("checklistupdate.ini"))) << "nothing was created";
}

// A copy of korvane-cli in a folder of its own takes its host from korvane.ini there; one that
// cannot be used ends the run before anything is fetched, rather than ask another server.
TEST_F(CliUpdateTest, WithoutServerTheHostComesFromKorvaneIniBesideTheProgram) {
    test::LoopbackServer server(test::LoopbackServer::fixedBody(kCatalogue));
    // The program is copied into a folder of its own, with korvane.ini placed beside that copy.
    const std::string program = dir.file("program");
    std::filesystem::create_directory(program);
    const std::string cli = test::pathBelow(program, test::system::programName("korvane-cli"));
    std::filesystem::copy_file(KORVANE_CLI_PATH, cli);
    const std::string ini = test::pathBelow(program, "korvane.ini");

    test::writeFile(ini, "[Catalogue]\nHost=" + serverArg(server) + "\n");
    // The child's current folder is the scratch folder, not program, so the ini must be found by
    // the program's location. No --server is given.
    auto result = test::runChild(cli, {"update"}, dir.path());
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "[x] GPFCE 0.3 (NES)\n[ ] fMSX 3.2 (MSX)\n[ ] GnGeo\n");
    ASSERT_EQ(server.requests().size(), 1u);
    // The Host header of the single request carries the HOST:PORT taken from the ini.
    EXPECT_NE(server.requests().front().find("Host: " + serverArg(server) + "\r\n"),
              std::string::npos);

    // A Host with a path is refused. The error names the ini file and the bad value, and exit code
    // 1 comes before any request, so the server still counts one request.
    test::writeFile(ini, "[Catalogue]\nHost=" + serverArg(server) + "/uploads\n");
    result = test::runChild(cli, {"install"}, dir.path());
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Cannot use file \"" + ini + "\". Its Host \"" + serverArg(server) +
                              "/uploads\" is not HOST[:PORT].\n");
    EXPECT_EQ(server.requests().size(), 1u) << "nothing more was fetched";
}

} // namespace
} // namespace korvane::cli
