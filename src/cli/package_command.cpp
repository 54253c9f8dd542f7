/*
 * Implements repair and remove for named catalogue rows, both offline from the local catalogue
 * file. Each parses its arguments with parseNamed, reads the catalogue into a CliView and two
 * tables, maps names to rows with namedRows and finds each row's archive with rowArchive. Repair
 * re-extracts only the changed or missing entries; remove deletes unchanged unpacked files and,
 * unless --keep-archive is given, the archive and its package record.
 */
#include "cli/commands.h"

#include "archive/zip_master.h"
#include "batch/download_batch.h"
#include "batch/package_record.h"
#include "batch/package_state.h"
#include "cli/cli.h"
#include "cli/cli_view.h"
#include "cli/local_catalogue.h"
#include "cli/terminal_text.h"
#include "support/folders.h"
#include "support/own_files.h"

#include <ostream>

namespace korvane::cli {
namespace {

// The options both commands share; folder is empty when --folder is absent, and keepArchive can be
// set only by remove.
struct NamedArguments {
    std::vector<std::string> names;
    std::string folder;
    bool keepArchive = false;
};

// Words not starting with "--" are names, kept in the order given; any other "--" word than
// --folder, or --keep-archive for remove, is a usage error, as is giving no name at all.
NamedArguments parseNamed(const std::vector<std::string>& args, const std::string& command) {
    NamedArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--folder")
            parsed.folder = fullPath(optionValue(args, i, "DIR"));
        else if (args[i] == "--keep-archive" && command == "remove")
            parsed.keepArchive = true;
        else if (args[i].rfind("--", 0) == 0)
            throw UsageError{command + ": unexpected argument: " + args[i]};
        else
            parsed.names.push_back(args[i]);
    }
    if (parsed.names.empty())
        throw UsageError{command + " needs NAME"};
    return parsed;
}

// Reports on stderr a row whose archive is absent, with the archive's full path, escaped whatever
// stderr is.
void notDownloaded(CommandIo& io, const std::string& row, const std::string& archivePath) {
    io.err << escapeControls(row + ": not downloaded (\"" + fullPath(archivePath) +
                             "\" is not there)")
           << '\n';
}

} // namespace

// The missing and changed files of the named packages written again from their archives.
int repairCommand(const std::vector<std::string>& args, CommandIo& io) {
    const NamedArguments parsed = parseNamed(args, "repair");
    CliView view(io.out, io.err, false, io.escapeOut);
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;
    readLocalCatalogue(view, FileServerTable, FileLocalTable);
    const std::string folderName = folderOrProgramFolder(parsed.folder);
    archive::TZipMaster zip([&view](const std::string& text) { view.showMessage(text); });
    zip.LoadUnzipLibrary();
    zip.setProtectedFiles(ownFiles(programFolder()));
    // Stays true only while every named package was downloaded and each extraction completed.
    bool whole = true;
    for (const int r : namedRows(view, parsed.names, "repair")) {
        const std::string archivePath = rowArchive(FileLocalTable, r);
        // Looked at afresh for each package: the one before may have made the folder.
        const batch::PackageFiles files =
            batch::PackageFolder(folderName, programFolder()).inspect(archivePath);
        if (files.state == batch::LocalState::NotDownloaded) {
            reportFiles(io, files, false);
            // When inspect already gave a problem text, reportFiles has printed it, so the generic
            // message is added only when there is none.
            if (files.problem.empty())
                notDownloaded(io, view.rowText(r), archivePath);
            whole = false;
            continue;
        }
        // Changed and missing entries are selected together by their indices in the archive.
        std::vector<std::uint64_t> entries;
        for (const auto* list : {&files.changed, &files.missing})
            for (const auto& entry : *list)
                entries.push_back(entry.index);
        // Printed before extracting, so "repaired" means entries were selected; whether writing
        // them succeeded shows only in the exit status.
        io.out << textFor(io.escapeOut, view.rowText(r)) << '\t'
               << (entries.empty() ? "installed" : "repaired") << '\n';
        if (entries.empty())
            continue;
        // One ZIP component serves every package, so the archive, the selection and the base
        // folder are set afresh before each extraction.
        zip.setZipFilename(archivePath);
        zip.selectEntries(std::move(entries));
        zip.setExtrBaseDir(folderName);
        zip.ExtrOptions().add(archive::ExtrOpts::ExtrDirNames);
        zip.ExtrOptions().add(archive::ExtrOpts::ExtrOverWrite);
        zip.ExtractFiles();
        whole = whole && zip.lastExtractionComplete();
    }
    return whole ? 0 : kExitNotAllWritten;
}

// The named packages' files taken out of the folder where they are as unpacked, then their
// archives and records.
int removeCommand(const std::vector<std::string>& args, CommandIo& io) {
    const NamedArguments parsed = parseNamed(args, "remove");
    CliView view(io.out, io.err, false, io.escapeOut);
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;
    readLocalCatalogue(view, FileServerTable, FileLocalTable);
    batch::PackageFolder folder(folderOrProgramFolder(parsed.folder), programFolder());
    // The records are read once and written once after the loop, with each removed archive's entry
    // erased in between.
    batch::PackageRecords records(programFolder());
    bool allGone = true;
    for (const int r : namedRows(view, parsed.names, "remove")) {
        const std::string archivePath = rowArchive(FileLocalTable, r);
        // A row with no archive stamp counts as not downloaded and makes the exit status non-zero.
        if (!batch::stampOf(archivePath)) {
            notDownloaded(io, view.rowText(r), archivePath);
            allGone = false;
            continue;
        }
        const batch::RemovedFiles removed = folder.remove(archivePath);
        for (const auto& entry : removed.kept)
            io.out << textFor(io.escapeOut, entry.relative())
                   << ": kept: changed since it was unpacked\n";
        for (const auto& [entry, reason] : removed.notRemoved)
            io.out << textFor(io.escapeOut, entry.relative())
                   << ": kept: cannot be removed: " << reason << '\n';
        io.out << textFor(io.escapeOut, view.rowText(r)) << "\tremoved " << removed.removed
               << (removed.removed == 1 ? " file" : " files") << '\n';
        // Any file kept, whether changed or not removable, makes the result incomplete.
        allGone = allGone && removed.kept.empty() && removed.notRemoved.empty();
        if (!parsed.keepArchive) {
            batch::removeArchive(archivePath);
            records.erase(batch::archiveFileName(FileLocalTable.at(r + 1)));
        }
    }
    // With --keep-archive nothing was erased, so the records file is left as it was.
    if (!parsed.keepArchive)
        records.save();
    return allGone ? 0 : kExitNotAllWritten;
}

} // namespace korvane::cli
