#include "cli/cli.h"

#include "cli/commands.h"
#include "support/error.h"
#include "support/error_display.h"

#include <ostream>

namespace korvane::cli {

namespace {

constexpr const char* kUsage = "usage: korvane-cli fetch URL FILE\n"
                               "       korvane-cli update [--server HOST[:PORT]] [--verbose]\n"
                               "       korvane-cli extract ARCHIVE DIR\n";

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&, CommandIo&);
};

constexpr Command kCommands[] = {
    {"fetch", fetchCommand},
    {"update", updateCommand},
    {"extract", extractCommand},
};

} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool showProgress) {
    CommandIo io{out, err, showProgress};
    try {
        if (!args.empty()) {
            for (const auto& command : kCommands) {
                if (args.front() == command.name)
                    return command.run({args.begin() + 1, args.end()}, io);
            }
        }
        throw UsageError{args.empty() ? "no command given" : "unknown command: " + args.front()};
    } catch (const UsageError& e) {
        err << "korvane-cli: " << e.text << "\n" << kUsage;
        return 2;
    } catch (const Error& e) {
        err << errorDisplayText(e.message()) << "\n";
        return 1;
    }
}

} // namespace korvane::cli
