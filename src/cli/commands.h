#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

struct CommandIo {
    std::ostream& out;
    std::ostream& err;
    bool showProgress;
    bool escapeOut; // stdout is a terminal
};

// Thrown for wrong arguments; run() prints the usage and exits with 2.
struct UsageError {
    std::string text;
};

// Each takes the arguments after its own name and returns the exit code; failures leave as
// korvane::Error, which run() prints as the error display would show it.
int fetchCommand(const std::vector<std::string>& args, CommandIo& io);
int updateCommand(const std::vector<std::string>& args, CommandIo& io);
int extractCommand(const std::vector<std::string>& args, CommandIo& io);
int installCommand(const std::vector<std::string>& args, CommandIo& io);

} // namespace korvane::cli
