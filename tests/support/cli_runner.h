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

// Runs korvane-cli in-process with its streams captured; showProgress as when err is a
// terminal.
inline CliResult runCli(const std::vector<std::string>& args, bool showProgress = false) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::run(args, out, err, showProgress);
    return {code, out.str(), err.str()};
}

} // namespace korvane::test
