/*
 * Implements status and verify, and the report helpers that repair also uses. Status fills the
 * catalogue online or from the local file. Then, for each row, it inspects the extraction folder
 * against the row's archive and, online, asks the server how its copy compares, using the package
 * records. Verify does only the local inspection. Both print one tab-separated line per row and
 * list changed and missing files through reportFiles.
 */
#include "cli/commands.h"

#include "batch/download_batch.h"
#include "batch/package_record.h"
#include "batch/package_state.h"
#include "catalogue/catalogue_update.h"
#include "cli/cli.h"
#include "cli/cli_view.h"
#include "cli/local_catalogue.h"
#include "cli/terminal_text.h"
#include "net/http_client.h"
#include "support/error.h"
#include "support/error_display.h"
#include "support/folders.h"

#include <optional>
#include <ostream>
#include <utility>

namespace korvane::cli {
namespace {

// server stays unset when no server option was given; folder stays empty without --folder.
struct StatusArguments {
    std::optional<std::string> server;
    std::string folder;
    bool offline = false;
    bool verbose = false;
};

// Options may come in any order; a repeated one replaces the earlier value, and anything
// unrecognised is a usage error.
StatusArguments parseStatus(const std::vector<std::string>& args) {
    StatusArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (auto given = serverOption(args, i))
            parsed.server = std::move(*given);
        else if (args[i] == "--folder")
            parsed.folder = fullPath(optionValue(args, i, "DIR"));
        else if (args[i] == "--offline")
            parsed.offline = true;
        else if (args[i] == "--verbose")
            parsed.verbose = true;
        else
            throw UsageError{"status: unexpected argument: " + args[i]};
    }
    return parsed;
}

// "--folder DIR" as the only option, for the commands that take nothing else but names.
void printFiles(CommandIo& io, const batch::PackageFiles& files) {
    // Changed files come before missing ones, each by its relative path, escaped only when stdout
    // is a terminal.
    for (const auto& entry : files.changed)
        io.out << "\tchanged: " << textFor(io.escapeOut, entry.relative()) << '\n';
    for (const auto& entry : files.missing)
        io.out << "\tmissing: " << textFor(io.escapeOut, entry.relative()) << '\n';
}

} // namespace

void reportFiles(CommandIo& io, const batch::PackageFiles& files, bool listThem) {
    // A problem goes to stderr even when listing is off.
    if (!files.problem.empty())
        io.err << escapeControls(files.problem) << '\n';
    // No list is printed for a NotUnpacked package, whatever listThem says.
    if (listThem && files.state != batch::LocalState::NotUnpacked)
        printFiles(io, files);
}

// An empty folder stands for no --folder; the parsers store DIR already made absolute.
std::string folderOrProgramFolder(const std::string& folder) {
    return folder.empty() ? programFolder() : folder;
}

// One line per catalogue row: its tick, what the extraction folder holds of it, and what the
// server has against the copy its archive came from.
int statusCommand(const std::vector<std::string>& args, CommandIo& io) {
    const StatusArguments parsed = parseStatus(args);
    CliView view(io.out, io.err, io.showProgress, io.escapeOut);
    net::TIdHTTP IdHTTP1;
    batch::bindWorkProgress(IdHTTP1, view);
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;
    if (parsed.offline)
        readLocalCatalogue(view, FileServerTable, FileLocalTable);
    else
        catalogue::updateCatalogue(view, IdHTTP1, FileServerTable, FileLocalTable,
                                   catalogue::catalogueAddress(catalogueHost(parsed.server)));
    IdHTTP1.OnWork = nullptr; // only heads follow

    // The records are read once for all rows and never saved: status only reports.
    const batch::PackageRecords records(programFolder());
    batch::PackageFolder folder(folderOrProgramFolder(parsed.folder), programFolder());
    bool failed = false;
    for (int r = 0; r < view.rowCount(); ++r) {
        const std::string archivePath = rowArchive(FileLocalTable, r);
        const std::string address = FileServerTable.at(r + 1);
        const batch::PackageFiles files = folder.inspect(archivePath);
        batch::ServerState server = batch::ServerState::Unknown;
        // Offline runs, and rows without a downloaded archive, keep ServerState::Unknown and send
        // no request.
        if (!parsed.offline && files.state != batch::LocalState::NotDownloaded) {
            try {
                // The archive's size goes along when it has a stamp, else -1.
                const auto stamp = batch::stampOf(archivePath);
                server = batch::askServer(
                    IdHTTP1, address,
                    records.current(batch::archiveFileName(FileLocalTable.at(r + 1)), address,
                                    archivePath),
                    stamp ? stamp->size : -1);
            } catch (const Error& e) {
                // A failing server query is reported for its row and the loop goes on; the command
                // then exits with 1.
                io.err << escapeControls(errorDisplayText(e.message())) << '\n';
                failed = true;
            }
        }
        // Tick, row text, local state and server state, tab-separated; the file list follows only
        // with --verbose.
        io.out << (view.isTicked(r) ? "[x] " : "[ ] ") << textFor(io.escapeOut, view.rowText(r))
               << '\t' << batch::localStateText(files.state) << '\t'
               << batch::serverStateText(server) << '\n';
        reportFiles(io, files, parsed.verbose);
    }
    return failed ? 1 : 0;
}

// Every downloaded package's files against its archive, with no network.
int verifyCommand(const std::vector<std::string>& args, CommandIo& io) {
    // --folder is the only option; the last one given wins.
    std::string folderName;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--folder")
            folderName = fullPath(optionValue(args, i, "DIR"));
        else
            throw UsageError{"verify: unexpected argument: " + args[i]};
    }
    CliView view(io.out, io.err, false, io.escapeOut);
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;
    readLocalCatalogue(view, FileServerTable, FileLocalTable);
    batch::PackageFolder folder(folderOrProgramFolder(folderName), programFolder());
    bool whole = true;
    for (int r = 0; r < view.rowCount(); ++r) {
        const batch::PackageFiles files = folder.inspect(rowArchive(FileLocalTable, r));
        // Rows never downloaded that have no problem to report are left out of both the listing
        // and the result.
        if (files.state == batch::LocalState::NotDownloaded && files.problem.empty())
            continue;
        // Every listed row has to be Installed for exit status 0.
        whole = whole && files.state == batch::LocalState::Installed;
        io.out << textFor(io.escapeOut, view.rowText(r)) << '\t'
               << batch::localStateText(files.state) << '\n';
        reportFiles(io, files, true);
    }
    return whole ? 0 : kExitNotAllWritten;
}

} // namespace korvane::cli
