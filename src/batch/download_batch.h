#pragma once

#include <string>

namespace korvane {
class MainView;
namespace net {
class TIdHTTP;
}
namespace archive {
class TZipMaster;
}
namespace catalogue {
class FileTable;
}
} // namespace korvane

namespace korvane::batch {

// Shown when a downloaded archive lists no entries; it ends the batch.
inline constexpr const char* kNoFilesInZip = "Error - no files in the Zip file";

// How a batch that did not raise an error ended.
struct BatchOutcome {
    bool ranToEnd = true;       // false when an archive without entries ended it
    int archivesNotWritten = 0; // archives of which some entries were not written
};

// "Download": for every ticked row in order, fetches its address into programFolder + the
// file-name part of its local name, logs "[+] <row> Downloaded", and extracts the archive into
// the view's extraction folder (the program folder when that is empty). Ends after the last
// row, at an archive without entries (after kNoFilesInZip), or at an error, which leaves as
// korvane::Error; earlier rows' work stays. programFolder ends with a separator. The program's
// own files there are never replaced: a row whose archive would be one fails before anything
// is fetched, and an entry that would write one is not extracted.
BatchOutcome downloadBatch(MainView& view, net::TIdHTTP& IdHTTP1, archive::TZipMaster& ZipMaster1,
                           const catalogue::FileTable& FileServerTable,
                           const catalogue::FileTable& FileLocalTable,
                           const std::string& programFolder);

// The extraction step of the batch for an archive already named to the component: every
// entry, under baseDir, with folder names, existing files overwritten.
void extractAll(archive::TZipMaster& ZipMaster1, const std::string& baseDir);

// The text after the last backslash, slash or colon of a local archive name.
std::string archiveFileName(const std::string& localName);

// Binds the client's work reports to the view's progress bar by the progress handler's rule.
void bindWorkProgress(net::TIdHTTP& http, MainView& view);

} // namespace korvane::batch
