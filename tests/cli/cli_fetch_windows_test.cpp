// Tests of korvane-cli fetch onto what only Windows has: the NUL device, named pipes.
#include "cli/cli.h"

#include "cli_runner.h"
#include "loopback_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

namespace korvane::cli {
namespace {

using namespace korvane::test;

CliResult fetch(const std::vector<std::string>& args) {
    std::vector<std::string> all{"fetch"};
    all.insert(all.end(), args.begin(), args.end());
    return runCli(all, {});
}

// Only a file on a disk is emptied and grown; anything else just takes the body.
TEST(CliFetch, TargetsThatAreNotFilesOnADisk) {
    const std::string pipeName =
        "\\\\.\\pipe\\korvane-test-" + std::to_string(::GetCurrentProcessId());
    // One instance with room for the body: what the fetch writes waits there until we read it.
    const HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    struct Row {
        const char* name;
        std::string target;
    };
    const Row rows[] = {{"null device", "NUL"}, {"named pipe", pipeName}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({reply(response("200 OK", "through the pipe"))});
        const CliResult result = fetch({server.url("/"), row.target});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.code, 0);
    }
    char buffer[64];
    DWORD n = 0;
    const bool read = ::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr);
    ::CloseHandle(pipe);
    EXPECT_EQ(std::string(buffer, read ? n : 0), "through the pipe");
}

} // namespace
} // namespace korvane::cli
