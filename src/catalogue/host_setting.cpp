/*
 * Decides and checks the catalogue host. hostProblem splits text into a name and an optional port,
 * with a bracketed form for IPv6 addresses, and checks each part. hostSetting takes the given
 * server first, then korvane.ini's Host. It falls back to the built-in host, with a message, when
 * the file exists but is unreadable, saved as UTF-16 or has a bad Host. parseWindowArguments
 * checks --server with hostProblem.
 */
#include "catalogue/host_setting.h"

#include "catalogue/catalogue_update.h"
#include "catalogue/ini_file.h"
#include "catalogue/readable_file.h"
#include "support/error.h"
#include "support/input_file.h"

#include <algorithm>

namespace korvane::catalogue {
namespace {

constexpr const char* kSection = "Catalogue";
constexpr const char* kKey = "Host";
constexpr const char* kNotHostPort = "is not HOST[:PORT]";

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Only hex digits, ":" and ".", for what is inside the brackets.
bool isAddressCharacter(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

// 1 to 65535 in decimal; leading zeros do not count, as the client reads a port.
bool isPort(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // "00080" keeps "80" and is valid; "000" has no significant digit and fails. More than five
    // significant digits fail before stol, so stol cannot overflow.
    const auto significant = text.find_first_not_of('0');
    if (significant == std::string_view::npos || text.size() - significant > 5)
        return false;
    const long port = std::stol(std::string(text.substr(significant)));
    return port >= 1 && port <= 65535;
}

// Notepad's "Unicode": the private-profile rules read 8-bit text only.
bool savedAsUtf16(const std::string& path) {
    const InputFile file(path);
    char head[2] = {};
    // True when the first two bytes are FF FE or FE FF.
    return file.isOpen() && file.readAt(0, head, 2) == 2 &&
           ((head[0] == '\xff' && head[1] == '\xfe') || (head[0] == '\xfe' && head[1] == '\xff'));
}

// The problem with korvane.ini in words, after "Cannot use file "...". ".
std::string fileProblem(const TIniFile& ini) {
    // A read value never holds a line end, so "\n" coming back means the key is absent.
    const std::string none = "\n";
    const std::string host = ini.readString(kSection, kKey, none);
    if (host == none)
        return "It has no Host in its [Catalogue] section";
    if (const auto problem = hostProblem(host))
        return host.empty() ? "Its Host " + *problem : "Its Host \"" + host + "\" " + *problem;
    return {};
}

} // namespace

std::optional<std::string> hostProblem(std::string_view text) {
    if (text.empty())
        return "is empty";
    std::string_view name = text;
    std::optional<std::string_view> port;
    // "[::1]:8080" gives name "::1" and port "8080"; "[::1]x" fails. "[]" gives an empty name,
    // which fails the ":" check.
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return kNotHostPort;
        name = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return kNotHostPort;
        if (!rest.empty())
            port = rest.substr(1);
        if (name.find(':') == std::string_view::npos ||
            !std::all_of(name.begin(), name.end(), isAddressCharacter))
            return kNotHostPort;
    } else {
        // Split at the first colon, so unbracketed "a:b:c" gets port "b:c" and fails as not
        // HOST[:PORT].
        const auto colon = text.find(':');
        if (colon != std::string_view::npos) {
            name = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
        if (name.empty() || !std::all_of(name.begin(), name.end(), isNameCharacter))
            return kNotHostPort;
    }
    // "host:" and "host:99999" get the port message; "host:80/x" is not HOST[:PORT].
    if (port && !isPort(*port))
        return port->find_first_of(":/") == std::string_view::npos
                   ? "has no valid port (1 to 65535)"
                   : kNotHostPort;
    return std::nullopt;
}

HostSetting hostSetting(const std::optional<std::string>& server,
                        const std::string& programFolder) {
    // The given server is not checked again here.
    if (server)
        return {*server, {}};
    const std::string path = programFolder + kSettingsFileName;
    const FileCheck check = checkReadable(path);
    if (check.state == FileCheck::State::missing)
        return {builtInCatalogueHost(), {}};
    if (check.state == FileCheck::State::unreadable)
        return {builtInCatalogueHost(), pathError("read", "file", path, check.reason)};
    const TIniFile ini(path);
    // UTF-16 is tested first, since the reader would not find the Host in such a file.
    const std::string problem =
        savedAsUtf16(path)
            ? "It is saved as UTF-16 (Notepad's \"Unicode\"); save it as ANSI or UTF-8"
            : fileProblem(ini);
    if (!problem.empty())
        return {builtInCatalogueHost(), pathError("use", "file", path, problem)};
    // fileProblem has already made sure this Host is present and valid.
    return {ini.readString(kSection, kKey, {}), {}};
}

std::string problemGoingOn(const HostSetting& setting) {
    if (setting.problem.empty())
        return {};
    return setting.problem + ". The built-in catalogue host " + setting.host + " is used.";
}

WindowArguments parseWindowArguments(const std::vector<std::string>& args) {
    WindowArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            parsed.help = true;
        } else if (arg == "--server" && i + 1 < args.size() && !args[i + 1].empty()) {
            const std::string& host = args[++i];
            if (const auto problem = hostProblem(host)) {
                parsed.error = "--server \"" + host + "\" " + *problem;
                // Parsing stops at the first error, so later arguments are not read.
                return parsed;
            }
            parsed.server = host;
        } else if (arg == "--server") {
            parsed.error = "--server needs HOST[:PORT]";
            return parsed;
        } else {
            parsed.error = "unexpected argument: " + arg;
            return parsed;
        }
    }
    return parsed;
}

} // namespace korvane::catalogue
