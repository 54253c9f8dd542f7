/*
 * Downloads the catalogue from the given or default host into the two tables and lists every row
 * with its tick. With --verbose, each line also shows the row's server and local table entries.
 */
#include "cli/commands.h"

#include "batch/download_batch.h"
#include "catalogue/catalogue_update.h"
#include "cli/cli_view.h"
#include "cli/terminal_text.h"
#include "net/http_client.h"

#include <ostream>
#include <utility>

namespace korvane::cli {

int updateCommand(const std::vector<std::string>& args, CommandIo& io) {
    std::optional<std::string> server;
    bool verbose = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // --verbose is tested first; any other argument has to be a server option, or the command
        // stops with a usage error before anything is fetched.
        if (args[i] == "--verbose")
            verbose = true;
        else if (auto given = serverOption(args, i))
            server = std::move(*given);
        else
            throw UsageError{"update: unexpected argument: " + args[i]};
    }
    const std::string host = catalogueHost(server);

    CliView view(io.out, io.err, io.showProgress, io.escapeOut);
    net::TIdHTTP IdHTTP1;
    batch::bindWorkProgress(IdHTTP1, view);
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;
    catalogue::updateCatalogue(view, IdHTTP1, FileServerTable, FileLocalTable,
                               catalogue::catalogueAddress(host));

    // On a terminal, no row can drive it.
    auto shown = [&](const std::string& text) { return textFor(io.escapeOut, text); };
    for (int r = 0; r < view.rowCount(); ++r) {
        io.out << (view.isTicked(r) ? "[x] " : "[ ] ") << shown(view.rowText(r));
        // Row r's table entries are at r + 1; each field is escaped on its own, and only when
        // stdout is a terminal.
        if (verbose)
            io.out << '\t' << shown(FileServerTable.at(r + 1)) << '\t'
                   << shown(FileLocalTable.at(r + 1));
        io.out << '\n';
    }
    return 0;
}

} // namespace korvane::cli
