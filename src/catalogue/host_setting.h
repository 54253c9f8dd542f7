#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The catalogue host a front end uses: "--server HOST[:PORT]" on its command line, else
// "Host=HOST[:PORT]" in the [Catalogue] section of korvane.ini in the program folder, else the
// one built in. Shared by the CLI and both windows.
namespace korvane::catalogue {

inline constexpr const char* kSettingsFileName = "korvane.ini";

// Why the text is not HOST[:PORT] (a name or an address, an IPv6 one in brackets, and a port
// from 1 to 65535), or nothing when it is.
std::optional<std::string> hostProblem(std::string_view text);

struct HostSetting {
    std::string host;
    // When korvane.ini is there but cannot be used: the message, naming the file and what is
    // wrong with it. host is then the built-in one.
    std::string problem;
};

// The host for this run: server when given (checked by the caller), else korvane.ini's in
// programFolder (which ends with a separator), else the built-in one. A missing file changes
// nothing; one that cannot be read, or whose Host is missing, empty or not HOST[:PORT], is
// reported in problem.
HostSetting hostSetting(const std::optional<std::string>& server, const std::string& programFolder);
// The problem as a window shows it at start, going on with the built-in host; empty for none.
std::string problemGoingOn(const HostSetting& setting);

// The windows' command line: [--server HOST[:PORT]], or --help, -h or /? for the usage.
struct WindowArguments {
    std::optional<std::string> server;
    bool help = false;
    std::string error; // wrong arguments: what is wrong
};
inline constexpr const char* kWindowUsage = "usage: korvane [--server HOST[:PORT]]";
WindowArguments parseWindowArguments(const std::vector<std::string>& args);

} // namespace korvane::catalogue
