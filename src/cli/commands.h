#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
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

// The option's value, the next argument, moving i onto it; a missing or empty one is a usage
// error naming what the option needs.
const std::string& optionValue(const std::vector<std::string>& args, std::size_t& i,
                               const char* what);
// "--server HOST[:PORT]" at args[i]: its host, moving i onto it; nothing for another argument.
// A host that is not HOST[:PORT] is a usage error.
std::optional<std::string> serverOption(const std::vector<std::string>& args, std::size_t& i);
// The catalogue host of a run: the --server given, else korvane.ini's in the program folder,
// else the built-in one. A korvane.ini that cannot be used fails as korvane::Error, naming it.
std::string catalogueHost(const std::optional<std::string>& server);
// --help, -h, or /? as Windows programs take it.
bool isHelp(const std::string& arg);

// Each takes the arguments after its own name and returns the exit code; failures leave as
// korvane::Error, which run() prints as the error display would show it.
int fetchCommand(const std::vector<std::string>& args, CommandIo& io);
int updateCommand(const std::vector<std::string>& args, CommandIo& io);
int extractCommand(const std::vector<std::string>& args, CommandIo& io);
int installCommand(const std::vector<std::string>& args, CommandIo& io);
int statusCommand(const std::vector<std::string>& args, CommandIo& io);
int verifyCommand(const std::vector<std::string>& args, CommandIo& io);
int repairCommand(const std::vector<std::string>& args, CommandIo& io);
int removeCommand(const std::vector<std::string>& args, CommandIo& io);

} // namespace korvane::cli
