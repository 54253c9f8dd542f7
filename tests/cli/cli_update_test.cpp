// Tests of korvane-cli update.
#include "cli/cli.h"

#include "cli_runner.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "support/folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace korvane::cli {
namespace {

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
    Result run(const std::vector<std::string>& args) { return test::runCli(args); }
    std::string serverArg(const test::LoopbackServer& server) const {
        return "127.0.0.1:" + std::to_string(server.port());
    }

    test::ScratchDir dir;
    test::CurrentFolderGuard folderGuard{dir.path()};
};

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
    EXPECT_TRUE(
        server.requests().front().starts_with("GET /uploads/checklistupdate.txt HTTP/1.1\r\n"));
}

TEST_F(CliUpdateTest, AFailedFetchIsReportedAsTheErrorDisplayShowsIt) {
    test::LoopbackServer server({test::reply(test::response("503 Service Unavailable", "busy"))});
    const Result result = run({"update", "--server", serverArg(server)});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "HTTP/1.1 503 Service Unavailable.\n");
    EXPECT_EQ(test::readFile(dir.file("checklistupdate.ini")), "");
}

TEST_F(CliUpdateTest, WrongArgumentsShowTheUsage) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{"update", "--server"}, "--server needs HOST[:PORT]"},
        {{"update", "--server", ""}, "--server needs HOST[:PORT]"},
        {{"update", "--quiet"}, "unexpected argument: --quiet"},
        {{"update", "extra"}, "unexpected argument: extra"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        const Result result = run(row.args);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("usage: korvane-cli"), std::string::npos);
    }
    EXPECT_FALSE(std::ifstream(dir.file("checklistupdate.ini"))) << "nothing was created";
}

} // namespace
} // namespace korvane::cli
