#include "batch/download_batch.h"

#include "archive/zip_master.h"
#include "catalogue/catalogue_update.h"
#include "catalogue/file_table.h"
#include "net/http_client.h"
#include "support/control_byte.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "support/main_view.h"
#include "support/own_files.h"

namespace korvane::batch {

namespace {

constexpr const char* kCatalogueError = "The catalogue file";

std::string catalogueFilePath() {
    return withTrailingSeparator(currentFolder()) + catalogue::kCatalogueFileName;
}

// A row past the end of a table (a check list filled other than by the catalogue update) has
// no address and no name, so it fails as any unusable row does instead of escaping as
// std::out_of_range.
std::string tableEntry(const catalogue::FileTable& table, int position) {
    return position <= table.size() ? table.at(position) : std::string();
}

} // namespace

std::string archiveFileName(const std::string& localName) {
    const auto cut = localName.find_last_of("\\/:");
    std::string name;
    for (const char c : cut == std::string::npos ? localName : localName.substr(cut + 1)) {
        if (!isControlByte(static_cast<unsigned char>(c)))
            name += c;
    }
    return name;
}

void extractAll(archive::TZipMaster& ZipMaster1, const std::string& baseDir) {
    ZipMaster1.FSpecArgs().push_back("*.*");
    ZipMaster1.setExtrBaseDir(baseDir);
    ZipMaster1.ExtrOptions().add(archive::ExtrOpts::ExtrDirNames);
    ZipMaster1.ExtrOptions().add(archive::ExtrOpts::ExtrOverWrite);
    ZipMaster1.ExtractFiles();
}

void bindWorkProgress(net::TIdHTTP& http, MainView& view) {
    http.OnWork = [&view](net::TIdHTTP& sender, net::TWorkMode, std::int32_t workCount) {
        showWorkProgress(view, sender.responseContentLength(), workCount);
    };
}

BatchOutcome downloadBatch(MainView& view, net::TIdHTTP& IdHTTP1, archive::TZipMaster& ZipMaster1,
                           const catalogue::FileTable& FileServerTable,
                           const catalogue::FileTable& FileLocalTable,
                           const std::string& programFolder) {
    BatchOutcome outcome;
    const int rowCount = view.rowCount();
    // The catalogue names the archive files, and what is in them: a server must not be able
    // to put its own program where this one starts from.
    const std::vector<std::string> ownPaths = ownFiles(programFolder);
    const ProtectedFiles own(ownPaths);
    const std::string catalogueFile = catalogueFilePath();
    ZipMaster1.setProtectedFiles(ownPaths);
    for (int r = 0; r < rowCount; ++r) {
        if (!view.isTicked(r))
            continue;
        const std::string archivePath =
            programFolder + archiveFileName(tableEntry(FileLocalTable, r + 1));
        refuseDeviceName(archivePath);
        if (own.covers(archivePath))
            throw FileError(pathError("create", "file", fullPath(archivePath), kOwnFileError));
        // The catalogue file just read, and the one the next update reads: each extraction
        // makes its folder current.
        if (ProtectedFiles({catalogueFile, catalogueFilePath()}).covers(archivePath))
            throw FileError(pathError("create", "file", fullPath(archivePath), kCatalogueError));
        {
            FileStream file = createFileForWriting(archivePath);
            IdHTTP1.HandleRedirects = true;
            IdHTTP1.Get(tableEntry(FileServerTable, r + 1), file);
            file.close(); // the component reads it next; on a failure the destructor closes it
        }
        view.setProgressPosition(0);
        view.appendLog("[+] " + view.rowText(r) + " Downloaded");

        ZipMaster1.setZipFilename(archivePath);
        if (view.extractionFolder().empty())
            view.setExtractionFolder(programFolder);
        if (ZipMaster1.EntryCount() == 0) {
            view.showMessage(kNoFilesInZip);
            outcome.ranToEnd = false;
            return outcome;
        }
        extractAll(ZipMaster1, view.extractionFolder());
        if (!ZipMaster1.lastExtractionComplete())
            ++outcome.archivesNotWritten;
    }
    return outcome;
}

} // namespace korvane::batch
