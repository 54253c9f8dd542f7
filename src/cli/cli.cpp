/*
 * Runs korvane-cli by dispatching its arguments to one entry of a fixed command table, which also
 * supplies every usage line and the help text. run looks at the first argument. A help flag there
 * prints the full help, and a known name selects its entry. A help flag right after that name
 * prints only that command's usage and description. Otherwise the remaining arguments go to the
 * command's function. A UsageError thrown anywhere below ends with exit 2 and the usage, and
 * korvane::Error ends with exit 1 and its message, both escaped. optionValue, serverOption and
 * catalogueHost are helpers the commands share for parsing options.
 */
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

// One table entry: run receives the arguments after the name, and arguments and description feed
// both the usage lines and the help.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&, CommandIo&);
    const char* arguments;
    const char* description;
};

// Table order is the order of the usage and help output; run keeps the last entry whose name
// matches, so names must differ.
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
     "[--server HOST[:PORT]] [--folder DIR] [--changed | --offline] [--tick NAME]... "
     "[--untick NAME]...",
     "  Check for updates, then Download: every ticked row's archive is fetched into the\n"
     "  folder of korvane-cli, logged as \"[+] NAME Downloaded\" on stdout and unpacked into\n"
     "  DIR (the folder of korvane-cli when no --folder is given). The rows keep the\n"
     "  catalogue's ticks; --tick and --untick change them, in the order given. An archive\n"
     "  is received into ARCHIVE.part and replaces the one there only when it came whole.\n"
     "  --changed asks the server for each package only if it changed since it was\n"
     "  downloaded: \"[=] NAME Up to date\" when not (its files unpacked again only where\n"
     "  they are not all whole), and a cut transfer is continued where it stopped.\n"
     "  --offline fetches nothing: the archives already there are unpacked by the\n"
     "  catalogue file already there (\"[=] NAME Unpacked\"); a row without one is named.\n"},
    {"status", statusCommand, "[--server HOST[:PORT]] [--folder DIR] [--offline] [--verbose]",
     "  One line per catalogue row, \"[x] NAME<TAB>LOCAL<TAB>SERVER\". LOCAL: not downloaded\n"
     "  (no archive), not unpacked (none of its files in DIR), installed (every file with\n"
     "  its size and CRC-32), changed (a file differs), incomplete (files missing, none\n"
     "  differ). SERVER: current (304, or the same validators), newer (the server's copy\n"
     "  differs), unknown (--offline, or nothing to tell by). --offline uses the catalogue\n"
     "  file already there; --verbose lists the changed and missing files.\n"},
    {"verify", verifyCommand, "[--folder DIR]",
     "  Checks every downloaded package's files in DIR against its archive and names those\n"
     "  missing or changed. No network.\n"},
    {"repair", repairCommand, "NAME... [--folder DIR]",
     "  Writes the missing and changed files of the named packages again from their\n"
     "  archives. No network.\n"},
    {"remove", removeCommand, "NAME... [--folder DIR] [--keep-archive]",
     "  Removes the files the named packages' archives list from DIR where they are as\n"
     "  unpacked (a changed one is kept and named), then the folders left empty, then the\n"
     "  archive and its record unless --keep-archive is given.\n"},
};

constexpr const char* kUsagePrefix = "usage: ";
// Seven spaces, the width of kUsagePrefix, so every later usage line lines up under the first.
constexpr const char* kUsageIndent = "       ";

void printUsageLine(std::ostream& s, const Command& command, const char* lead) {
    s << lead << "korvane-cli " << command.name << ' ' << command.arguments << '\n';
}

void printUsage(std::ostream& s) {
    // Only the first line carries "usage: "; every later one, the closing --help line included, is
    // indented, so eight commands give nine lines.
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
    // The built-in host is asked for at print time, so the help names the one actually compiled
    // in.
    s << "\nThe catalogue host of update, install and status: --server, else Host=HOST[:PORT] in "
         "the\n"
         "[Catalogue] section of korvane.ini in the folder of korvane-cli, else the built-in "
      << catalogue::builtInCatalogueHost() << ".\n";
    s << "\nExit status: 0 done, 1 failed (the message goes to stderr), 2 wrong arguments;\n"
         "install: 3 when every row was visited but entries were not written, or with\n"
         "--offline a row had no archive; verify: 3 when files are missing or changed;\n"
         "repair: 3 when files could not be written; remove: 3 when files were kept.\n"
         "status, verify, repair and remove read the catalogue file in the current folder\n"
         "(status fetches it first unless --offline) and DIR defaults to the folder of\n"
         "korvane-cli.\n"
         "--help, -h and /? print this.\n";
}

} // namespace

const std::string& optionValue(const std::vector<std::string>& args, std::size_t& i,
                               const char* what) {
    // The caller must have i inside args; i + 1 == size means the option came last, and an empty
    // next argument is refused as well.
    if (i + 1 == args.size() || args[i + 1].empty())
        throw UsageError{args[i] + " needs " + what};
    // i is left on the value, so the caller's loop steps past it.
    return args[++i];
}

std::optional<std::string> serverOption(const std::vector<std::string>& args, std::size_t& i) {
    // For any other argument i is not moved, so the caller can try its other options on it.
    if (args[i] != "--server")
        return std::nullopt;
    const std::string& host = optionValue(args, i, "HOST[:PORT]");
    // A malformed host fails as a usage error naming it, before any network use.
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
    // showProgress follows whether err is a terminal and escapeOut whether out is, in the field
    // order of CommandIo.
    CommandIo io{out, err, terminals.err, terminals.out};
    // Declared outside the try, so the usage handler can print only the recognised command's line,
    // or every line when none was recognised.
    const Command* command = nullptr;
    try {
        // A help flag as the first argument wins over any command lookup and goes to out with exit
        // 0.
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
        // Only the argument right after the name is checked, so a help flag later on is left to
        // the command to handle.
        if (args.size() >= 2 && isHelp(args[1])) {
            printUsageLine(out, *command, kUsagePrefix);
            out << '\n' << command->description;
            return 0;
        }
        // The command gets a copy of the arguments without its own name, and its return value
        // becomes the exit code.
        return command->run({args.begin() + 1, args.end()}, io);
    } catch (const UsageError& e) {
        err << "korvane-cli: " << escapeControls(e.text) << "\n";
        if (command != nullptr)
            printUsageLine(err, *command, kUsagePrefix);
        else
            printUsage(err);
        return 2;
    } catch (const Error& e) {
        // The message is shaped by errorDisplayText as the error display would show it, then
        // escaped; no usage follows, unlike exit 2.
        err << escapeControls(errorDisplayText(e.message())) << "\n";
        return 1;
    }
}

} // namespace korvane::cli
