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

// Runs korvane-cli in-process with its streams captured, as if the streams named in terminals
// were terminals.
inline CliResult runCli(const std::vector<std::string>& args, cli::Terminals terminals = {}) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::run(args, out, err, terminals);
    return {code, out.str(), err.str()};
}

} // namespace korvane::test
