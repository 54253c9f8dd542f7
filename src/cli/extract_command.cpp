/*
 * Unpacks a local archive into a folder with the ZIP component, writing its messages escaped to
 * stderr and giving it the program folder's own files as protected. The exit status is 1 for an
 * archive with no entries or an unfinished extraction, else 0.
 */
#include "cli/commands.h"

#include "archive/zip_master.h"
#include "batch/download_batch.h"
#include "cli/terminal_text.h"
#include "support/folders.h"
#include "support/own_files.h"

#include <ostream>

namespace korvane::cli {

// Runs the ZIP component on a local archive the way the download batch does.
int extractCommand(const std::vector<std::string>& args, CommandIo& io) {
    if (args.size() != 2)
        throw UsageError{"extract takes an archive and a folder"};
    archive::TZipMaster zip(
        [&](const std::string& text) { io.err << escapeControls(text) << "\n"; });
    zip.LoadUnzipLibrary();
    zip.setProtectedFiles(ownFiles(programFolder()));
    zip.setZipFilename(args[0]);
    if (zip.EntryCount() == 0) {
        io.err << batch::kNoFilesInZip << "\n";
        return 1;
    }
    batch::extractAll(zip, args[1]);
    return zip.lastExtractionComplete() ? 0 : 1;
}

} // namespace korvane::cli
