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
    int upToDate = 0;           // packages the server answered 304 for (changedOnly)
    int notDownloaded = 0;      // rows without an archive, passed over (offline)
};

// What a batch is asked beyond the plain "Download".
struct BatchOptions {
    // Each download is a conditional request from the package's record; a 304 downloads
    // nothing ("[=] <row> Up to date"), and unpacks only where the tree is not whole. A
    // partial file from a cut transfer is continued where the server has the same copy.
    bool changedOnly = false;
    // Nothing is fetched: the archives already in the program folder are unpacked, and a row
    // without one is named and passed over.
    bool offline = false;
};

// "Download": for every ticked row in order, fetches its address into programFolder + the
// file-name part of its local name, logs "[+] <row> Downloaded", and extracts the archive into
// the view's extraction folder (the program folder when that is empty). Ends after the last
// row, at an archive without entries (after kNoFilesInZip), or at an error, which leaves as
// korvane::Error; earlier rows' work stays. programFolder ends with a separator. The program's
// own files there are never replaced: a row whose archive would be one fails before anything
// is fetched, and an entry that would write one is not extracted. Each archive is received
// into partialPath(archive) and replaces the archive only once it came whole, so a failed
// transfer keeps the archive there was; the server's copy is recorded (PackageRecords).
BatchOutcome downloadBatch(MainView& view, net::TIdHTTP& IdHTTP1, archive::TZipMaster& ZipMaster1,
                           const catalogue::FileTable& FileServerTable,
                           const catalogue::FileTable& FileLocalTable,
                           const std::string& programFolder, const BatchOptions& options = {});

// The extraction step of the batch for an archive already named to the component: every
// entry, under baseDir, with folder names, existing files overwritten.
void extractAll(archive::TZipMaster& ZipMaster1, const std::string& baseDir);

// Where an archive is received before it replaces the one there.
std::string partialPath(const std::string& archivePath);

// The text after the last backslash, slash or colon of a local archive name.
std::string archiveFileName(const std::string& localName);

// Binds the client's work reports to the view's progress bar by the progress handler's rule.
void bindWorkProgress(net::TIdHTTP& http, MainView& view);

} // namespace korvane::batch
