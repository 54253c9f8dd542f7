#pragma once

#include "cli/cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace korvane::test {

struct CliResult {
    int code;
    std::string out;
    std::string err;
};

// Runs korvane-cli in-process with its streams captured.
inline CliResult runCli(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::run(args, out, err);
    return {code, out.str(), err.str()};
}

} // namespace korvane::test
