#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// Which of the two streams are terminals.
struct Terminals {
    bool out = false; // log lines and rows come out with control bytes escaped, else raw
    bool err = false; // a progress line follows each transfer
};

// What install ends with when its batch ran to its end but entries were not written.
inline constexpr int kExitNotAllWritten = 3;

// Runs korvane-cli with its arguments (without the program name). Messages on err always
// have their control bytes escaped. Returns the exit code.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        Terminals terminals = {});

} // namespace korvane::cli
