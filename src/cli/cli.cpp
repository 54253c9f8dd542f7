#include "cli/cli.h"

#include "catalogue/catalogue_update.h"
#include "catalogue/host_setting.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "support/error.h"
#include "support/error_display.h"
#include "support/folders.h"

#include <ostream>

namespace korvane::cli {
namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&, CommandIo&);
    const char* arguments;
    const char* description;
};

constexpr Command kCommands[] = {
    {"fetch", fetchCommand, "URL FILE",
     "  Creates FILE (or empties it) and downloads URL into it, following redirects.\n"},
    {"update", updateCommand, "[--server HOST[:PORT]] [--verbose]",
     "  Check for updates: fetches the catalogue into checklistupdate.ini in the current\n"
     "  folder and prints its rows, \"[x] NAME\" when ticked, \"[ ] NAME\" when not. --verbose\n"
     "  adds each row's download address and local archive name.\n"},
    {"extract", extractCommand, "ARCHIVE DIR",
     "  Unpacks every entry of ARCHIVE under DIR with its folder names, overwriting files.\n"},
    {"install", installCommand,
     "[--server HOST[:PORT]] [--folder DIR] [--tick NAME]... [--untick NAME]...",
     "  Check for updates, then Download: every ticked row's archive is fetched into the\n"
     "  folder of korvane-cli, logged as \"[+] NAME Downloaded\" on stdout and unpacked into\n"
     "  DIR (the folder of korvane-cli when no --folder is given). The rows keep the\n"
     "  catalogue's ticks; --tick and --untick change them, in the order given.\n"},
};

constexpr const char* kUsagePrefix = "usage: ";
constexpr const char* kUsageIndent = "       ";

void printUsageLine(std::ostream& s, const Command& command, const char* lead) {
    s << lead << "korvane-cli " << command.name << ' ' << command.arguments << '\n';
}

void printUsage(std::ostream& s) {
    const char* lead = kUsagePrefix;
    for (const auto& command : kCommands) {
        printUsageLine(s, command, lead);
        lead = kUsageIndent;
    }
    s << lead << "korvane-cli [COMMAND] --help\n";
}

void printHelp(std::ostream& s) {
    printUsage(s);
    for (const auto& command : kCommands)
        s << '\n' << command.name << ' ' << command.arguments << '\n' << command.description;
    s << "\nThe catalogue host of update and install: --server, else Host=HOST[:PORT] in the\n"
         "[Catalogue] section of korvane.ini in the folder of korvane-cli, else the built-in "
      << catalogue::builtInCatalogueHost() << ".\n";
    s << "\nExit status: 0 done, 1 failed (the message goes to stderr), 2 wrong arguments;\n"
         "install: 3 when every row was visited but entries were not written.\n"
         "--help, -h and /? print this.\n";
}

} // namespace

const std::string& optionValue(const std::vector<std::string>& args, std::size_t& i,
                               const char* what) {
    if (i + 1 == args.size() || args[i + 1].empty())
        throw UsageError{args[i] + " needs " + what};
    return args[++i];
}

std::optional<std::string> serverOption(const std::vector<std::string>& args, std::size_t& i) {
    if (args[i] != "--server")
        return std::nullopt;
    const std::string& host = optionValue(args, i, "HOST[:PORT]");
    if (const auto problem = catalogue::hostProblem(host))
        throw UsageError{"--server \"" + host + "\" " + *problem};
    return host;
}

std::string catalogueHost(const std::optional<std::string>& server) {
    catalogue::HostSetting setting = catalogue::hostSetting(server, programFolder());
    // Going on with another server than the one the file was meant to name would only mislead.
    if (!setting.problem.empty())
        throw Error(setting.problem);
    return setting.host;
}

bool isHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h" || arg == "/?";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        Terminals terminals) {
    CommandIo io{out, err, terminals.err, terminals.out};
    const Command* command = nullptr;
    try {
        if (!args.empty() && isHelp(args.front())) {
            printHelp(out);
            return 0;
        }
        if (!args.empty()) {
            for (const auto& known : kCommands) {
                if (args.front() == known.name)
                    command = &known;
            }
        }
        if (command == nullptr)
            throw UsageError{args.empty() ? "no command given"
                                          : "unknown command: " + args.front()};
        if (args.size() >= 2 && isHelp(args[1])) {
            printUsageLine(out, *command, kUsagePrefix);
            out << '\n' << command->description;
            return 0;
        }
        return command->run({args.begin() + 1, args.end()}, io);
    } catch (const UsageError& e) {
        err << "korvane-cli: " << escapeControls(e.text) << "\n";
        if (command != nullptr)
            printUsageLine(err, *command, kUsagePrefix);
        else
            printUsage(err);
        return 2;
    } catch (const Error& e) {
        err << escapeControls(errorDisplayText(e.message())) << "\n";
        return 1;
    }
}

} // namespace korvane::cli
