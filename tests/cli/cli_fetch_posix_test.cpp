// Tests of korvane-cli fetch onto what only POSIX systems have: /dev/null, FIFOs.
#include "cli/cli.h"

#include "cli_runner.h"
#include "loopback_server.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane::cli {
namespace {

using namespace korvane::test;

using Result = CliResult;

Result fetch(const std::vector<std::string>& args) {
    std::vector<std::string> all{"fetch"};
    all.insert(all.end(), args.begin(), args.end());
    return runCli(all, {});
}

// Only a regular file is emptied and grown; anything else just takes the body.
TEST(CliFetch, TargetsThatAreNotRegularFiles) {
    ScratchDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Holding the reading end open keeps what the fetch writes in the pipe until we read it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct Row {
        const char* name;
        std::string target;
    };
    const Row rows[] = {{"null device", "/dev/null"}, {"FIFO", fifo}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({reply(response("200 OK", "through the pipe"))});
        const Result result = fetch({server.url("/"), row.target});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.code, 0);
    }
    char buffer[64];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
}

} // namespace
} // namespace korvane::cli
