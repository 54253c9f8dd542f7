#include "batch/download_batch.h"

#include "archive/zip_master.h"
#include "batch/package_record.h"
#include "batch/package_state.h"
#include "catalogue/catalogue_update.h"
#include "catalogue/file_table.h"
#include "net/http_client.h"
#include "support/control_byte.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "support/main_view.h"
#include "support/own_files.h"
#include "support/replace_file.h"

#include <filesystem>
#include <utility>

namespace korvane::batch {

namespace {

constexpr const char* kCatalogueError = "The catalogue file";

// A row past the end of a table (a check list filled other than by the catalogue update) has
// no address and no name, so it fails as any unusable row does instead of escaping as
// std::out_of_range.
std::string tableEntry(const catalogue::FileTable& table, int position) {
    return position <= table.size() ? table.at(position) : std::string();
}

// A failure to make or write the partial file names the archive, where a user looks for it.
[[noreturn]] void throwForArchive(const FileError& error, const std::string& partial,
                                  const std::string& archivePath) {
    std::string text = error.message();
    const std::string shown = fullPath(partial);
    if (const auto at = text.find(shown); at != std::string::npos)
        text.replace(at, shown.size(), fullPath(archivePath));
    throw FileError(text);
}

// The validator a continued range must still hold for: a strong ETag, else the date.
std::string rangeValidator(const ServerCopy& copy) {
    if (!copy.etag.empty() && copy.etag.rfind("W/", 0) != 0)
        return copy.etag;
    return copy.lastModified;
}

ServerCopy copyOf(const net::TIdHTTP& http, std::int64_t length) {
    return {http.responseHeader("ETag"), http.responseHeader("Last-Modified"), length};
}

// The whole copy's length as the answer in hand gives it; -1 when not said.
std::int64_t announcedLength(const net::TIdHTTP& http) {
    if (const auto range = net::parseContentRange(http.responseHeader("Content-Range")))
        return range->total;
    return http.responseBodyLength();
}

void removeIfEmpty(const std::string& path) {
    std::error_code error;
    if (const auto stamp = stampOf(path); stamp && stamp->size == 0)
        std::filesystem::remove(path, error);
}

// One row's transfer into the partial file, then into the archive's place.
class PackageFetch {
public:
    PackageFetch(net::TIdHTTP& http, PackageRecords& records, std::string name, std::string address,
                 std::string archivePath)
        : m_http(http), m_records(records), m_name(std::move(name)), m_address(std::move(address)),
          m_archivePath(std::move(archivePath)), m_partial(partialPath(m_archivePath)) {}

    // False when the server has the copy the archive holds (304).
    bool run(bool changedOnly);

private:
    net::RequestConditions conditions() const;
    net::GetOutcome receive(const net::RequestConditions& conditions, bool changedOnly);
    void noteStart();
    void putInPlace();

    net::TIdHTTP& m_http;
    PackageRecords& m_records;
    std::string m_name;
    std::string m_address;
    std::string m_archivePath;
    std::string m_partial;
};

// From the record: If-None-Match and If-Modified-Since while the archive is the one it came
// with, and a range where a partial file holds the start of a copy the server is asked to
// still have.
net::RequestConditions PackageFetch::conditions() const {
    net::RequestConditions asked;
    if (const PackageRecord* record = m_records.current(m_name, m_address, m_archivePath))
        asked = conditionsFor(*record);
    const PackageRecord* record = m_records.find(m_name);
    const auto partial = stampOf(m_partial);
    if (record != nullptr && record->address == m_address && partial && partial->size > 0 &&
        !rangeValidator(record->partial).empty() &&
        (record->partial.length < 0 || partial->size < record->partial.length)) {
        asked.rangeFrom = partial->size;
        asked.ifRange = rangeValidator(record->partial);
    }
    return asked;
}

net::GetOutcome PackageFetch::receive(const net::RequestConditions& asked, bool changedOnly) {
    // A folder standing at the archive's name (or none: a name ending in a separator) fails
    // with the archive's own error, before anything is fetched; creating it harms no folder.
    if (std::error_code error; std::filesystem::is_directory(m_archivePath, error))
        createFileForWriting(m_archivePath);
    FileStream file =
        asked.ranged() ? openFileForContinuing(m_partial) : createFileForWriting(m_partial);
    m_http.HandleRedirects = true;
    net::GetOutcome outcome = net::GetOutcome::Whole;
    if (changedOnly)
        outcome = m_http.GetConditional(m_address, file, asked);
    else
        m_http.Get(m_address, file); // the request as it always was
    const std::int64_t received = file.size();
    file.close(); // the component reads it next; on a failure the destructor closes it
    // A range the server sent short of the copy's end is no whole copy either.
    const std::int64_t length = announcedLength(m_http);
    if (outcome == net::GetOutcome::Continued && length >= 0 && received != length)
        outcome = net::GetOutcome::RangeRefused;
    return outcome;
}

// The copy now arriving, so a transfer cut even by a signal can be continued.
void PackageFetch::noteStart() {
    PackageRecord& record = m_records.record(m_name);
    const ServerCopy arriving = copyOf(m_http, announcedLength(m_http));
    if (record.address == m_address && record.partial.etag == arriving.etag &&
        record.partial.lastModified == arriving.lastModified)
        return;
    record.address = m_address;
    record.partial = arriving;
    m_records.save();
}

void PackageFetch::putInPlace() {
    if (const std::string reason = replaceFile(m_partial, m_archivePath); !reason.empty())
        throw FileError(pathError("create", "file", fullPath(m_archivePath), reason));
    PackageRecord& record = m_records.record(m_name);
    const auto stamp = stampOf(m_archivePath);
    record.address = m_address;
    record.copy = copyOf(m_http, stamp ? stamp->size : -1);
    record.archive = stamp.value_or(FileStamp{});
    record.partial = {};
}

bool PackageFetch::run(bool changedOnly) {
    net::RequestConditions asked = changedOnly ? conditions() : net::RequestConditions{};
    auto previous = std::exchange(m_http.OnBodyStart, [this] { noteStart(); });
    struct Restore {
        net::TIdHTTP& http;
        std::function<void()>& previous;
        ~Restore() { http.OnBodyStart = std::move(previous); }
    } restore{m_http, previous};
    for (;;) {
        net::GetOutcome outcome;
        try {
            outcome = receive(asked, changedOnly);
        } catch (const FileError& e) {
            removeIfEmpty(m_partial);
            throwForArchive(e, m_partial, m_archivePath);
        } catch (...) {
            removeIfEmpty(m_partial); // nothing arrived: nothing to continue
            throw;
        }
        if (outcome == net::GetOutcome::RangeRefused && asked.ranged()) {
            asked.rangeFrom = -1; // the server has another copy now: from the start
            asked.ifRange.clear();
            continue;
        }
        if (outcome == net::GetOutcome::NotModified) {
            removeIfEmpty(m_partial);
            return false;
        }
        putInPlace();
        return true;
    }
}

} // namespace

std::string partialPath(const std::string& archivePath) {
    return archivePath + ".part";
}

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

namespace {

// Unpacks the archive as the batch always has; false when it has no entries, which ends it.
bool unpack(MainView& view, archive::TZipMaster& ZipMaster1, const std::string& archivePath,
            const std::string& programFolder, BatchOutcome& outcome) {
    ZipMaster1.setZipFilename(archivePath);
    if (view.extractionFolder().empty())
        view.setExtractionFolder(programFolder);
    if (ZipMaster1.EntryCount() == 0) {
        view.showMessage(kNoFilesInZip);
        outcome.ranToEnd = false;
        return false;
    }
    extractAll(ZipMaster1, view.extractionFolder());
    if (!ZipMaster1.lastExtractionComplete())
        ++outcome.archivesNotWritten;
    return true;
}

// Whether the row's files are to be unpacked now: after a download, or where a copy that did
// not change left the tree short of whole.
bool fetchRow(MainView& view, int r, PackageFetch& fetch, const std::string& archivePath,
              const std::string& programFolder, const BatchOptions& options,
              BatchOutcome& outcome) {
    const bool downloaded = fetch.run(options.changedOnly);
    view.setProgressPosition(0);
    if (downloaded) {
        view.appendLog("[+] " + view.rowText(r) + " Downloaded");
        return true;
    }
    view.appendLog("[=] " + view.rowText(r) + " Up to date");
    ++outcome.upToDate;
    if (view.extractionFolder().empty())
        view.setExtractionFolder(programFolder);
    PackageFolder folder(view.extractionFolder(), programFolder);
    return folder.inspect(archivePath).state != LocalState::Installed;
}

bool offlineRow(MainView& view, int r, const std::string& archivePath, BatchOutcome& outcome) {
    if (!stampOf(archivePath)) {
        view.showMessage(view.rowText(r) + ": not downloaded (\"" + fullPath(archivePath) +
                         "\" is not there)");
        ++outcome.notDownloaded;
        return false;
    }
    view.appendLog("[=] " + view.rowText(r) + " Unpacked");
    return true;
}

} // namespace

BatchOutcome downloadBatch(MainView& view, net::TIdHTTP& IdHTTP1, archive::TZipMaster& ZipMaster1,
                           const catalogue::FileTable& FileServerTable,
                           const catalogue::FileTable& FileLocalTable,
                           const std::string& programFolder, const BatchOptions& options) {
    BatchOutcome outcome;
    const int rowCount = view.rowCount();
    // The catalogue names the archive files, and what is in them: a server must not be able
    // to put its own program where this one starts from.
    const std::vector<std::string> ownPaths = ownFiles(programFolder);
    const ProtectedFiles own(ownPaths);
    const std::string catalogueFile = catalogue::catalogueFilePath();
    ZipMaster1.setProtectedFiles(ownPaths);
    PackageRecords records(programFolder);
    // Also when the batch ends at an error: what was downloaded until then is recorded.
    struct Save {
        PackageRecords& records;
        bool wanted;
        ~Save() {
            if (wanted)
                records.save();
        }
    } save{records, !options.offline};
    for (int r = 0; r < rowCount; ++r) {
        if (!view.isTicked(r))
            continue;
        const std::string name = archiveFileName(tableEntry(FileLocalTable, r + 1));
        const std::string archivePath = programFolder + name;
        refuseDeviceName(archivePath);
        if (own.covers(archivePath) || own.covers(partialPath(archivePath)))
            throw FileError(pathError("create", "file", fullPath(archivePath), kOwnFileError));
        // The catalogue file just read, and the one the next update reads: each extraction
        // makes its folder current.
        if (ProtectedFiles({catalogueFile, catalogue::catalogueFilePath()}).covers(archivePath))
            throw FileError(pathError("create", "file", fullPath(archivePath), kCatalogueError));
        PackageFetch fetch(IdHTTP1, records, name, tableEntry(FileServerTable, r + 1), archivePath);
        const bool wanted = options.offline ? offlineRow(view, r, archivePath, outcome)
                                            : fetchRow(view, r, fetch, archivePath, programFolder,
                                                       options, outcome);
        if (wanted && !unpack(view, ZipMaster1, archivePath, programFolder, outcome))
            return outcome;
    }
    return outcome;
}

} // namespace korvane::batch
