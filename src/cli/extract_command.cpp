#include "cli/commands.h"

#include "archive/zip_master.h"

#include <ostream>

namespace korvane::cli {

// Runs the ZIP component on a local archive the way the download batch does.
int extractCommand(const std::vector<std::string>& args, CommandIo& io) {
    if (args.size() != 2)
        throw UsageError{"extract takes an archive and a folder"};
    TZipMaster zip([&](const std::string& text) { io.err << text << "\n"; });
    zip.LoadUnzipLibrary();
    zip.setZipFilename(args[0]);
    if (zip.EntryCount() == 0) {
        io.err << "Error - no files in the Zip file\n";
        return 1;
    }
    zip.FSpecArgs().push_back("*.*");
    zip.setExtrBaseDir(args[1]);
    zip.ExtrOptions().add(ExtrOpts::ExtrDirNames);
    zip.ExtrOptions().add(ExtrOpts::ExtrOverWrite);
    zip.ExtractFiles();
    return zip.lastExtractionComplete() ? 0 : 1;
}

} // namespace korvane::cli
