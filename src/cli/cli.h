#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// Runs korvane-cli with its arguments (without the program name). showProgress asks for the
// progress line on err, as when err is a terminal. Returns the exit code.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool showProgress = false);

} // namespace korvane::cli
