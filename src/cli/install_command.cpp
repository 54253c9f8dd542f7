#include "cli/commands.h"

#include "archive/zip_master.h"
#include "batch/download_batch.h"
#include "catalogue/catalogue_update.h"
#include "cli/cli.h"
#include "cli/cli_view.h"
#include "cli/local_catalogue.h"
#include "net/http_client.h"
#include "support/folders.h"

#include <utility>

namespace korvane::cli {
namespace {

struct TickChange {
    std::string name;
    bool ticked;
};

struct InstallArguments {
    std::optional<std::string> server;
    std::string folder;
    std::vector<TickChange> changes;
    batch::BatchOptions options;
};

InstallArguments parseArguments(const std::vector<std::string>& args) {
    InstallArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (auto given = serverOption(args, i))
            parsed.server = std::move(*given);
        else if (args[i] == "--folder")
            // Once, against the folder the command started in: each extraction makes its
            // folder current, and a relative name would then lead somewhere else every row.
            parsed.folder = fullPath(optionValue(args, i, "DIR"));
        else if (args[i] == "--changed")
            parsed.options.changedOnly = true;
        else if (args[i] == "--offline")
            parsed.options.offline = true;
        else if (args[i] == "--tick" || args[i] == "--untick")
            parsed.changes.push_back({optionValue(args, i, "NAME"), args[i - 1] == "--tick"});
        else
            throw UsageError{"install: unexpected argument: " + args[i]};
    }
    if (parsed.options.changedOnly && parsed.options.offline)
        throw UsageError{"install: --changed and --offline exclude each other"};
    return parsed;
}

// The changes in the order given; a name that is no row is a usage error.
void changeTicks(MainView& view, const std::vector<TickChange>& changes) {
    for (const auto& change : changes) {
        bool found = false;
        for (int r = 0; r < view.rowCount(); ++r) {
            if (view.rowText(r) == change.name) {
                view.setTicked(r, change.ticked);
                found = true;
            }
        }
        if (!found)
            throw UsageError{"install: the catalogue has no row \"" + change.name + "\""};
    }
}

} // namespace

// "Check for updates [ ONLINE ]", then "Download", as the two buttons clicked in turn: one
// client, one ZIP component and one pair of tables, so every transfer can share a connection.
int installCommand(const std::vector<std::string>& args, CommandIo& io) {
    const InstallArguments parsed = parseArguments(args);

    CliView view(io.out, io.err, io.showProgress, io.escapeOut);
    net::TIdHTTP IdHTTP1;
    batch::bindWorkProgress(IdHTTP1, view);
    archive::TZipMaster ZipMaster1([&view](const std::string& text) { view.showMessage(text); });
    ZipMaster1.LoadUnzipLibrary();
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;

    if (parsed.options.offline)
        readLocalCatalogue(view, FileServerTable, FileLocalTable);
    else
        catalogue::updateCatalogue(view, IdHTTP1, FileServerTable, FileLocalTable,
                                   catalogue::catalogueAddress(catalogueHost(parsed.server)));
    changeTicks(view, parsed.changes);
    // What "Select Folder" would have put into the field; left empty, the batch fills it.
    view.setExtractionFolder(parsed.folder);

    const batch::BatchOutcome outcome =
        batch::downloadBatch(view, IdHTTP1, ZipMaster1, FileServerTable, FileLocalTable,
                             programFolder(), parsed.options);
    if (!outcome.ranToEnd)
        return 1;
    return outcome.archivesNotWritten > 0 || outcome.notDownloaded > 0 ? kExitNotAllWritten : 0;
}

} // namespace korvane::cli
