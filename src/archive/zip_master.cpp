/*
 * Lists an archive's entries when it is named, and extracts them under a base folder, with every
 * failure reported through the message box handed in. ExtractFiles clears the last result, checks
 * the archive and loads the engine if needed. enterBaseFolder then makes the base folder current,
 * and runEngine hands the specs, options, selection and protected files to runUnzip together with
 * a descriptor of that folder. The engine's outcome sets extractResult and lastExtractionComplete,
 * and summary turns an incomplete outcome into one message. FSpecArgs and the entry selection are
 * used up by each extraction that gets past the archive and library checks.
 */
#include "archive/zip_master.h"

#include "archive/archive_error.h"
#include "archive/archive_file.h"
#include "archive/unzip_engine.h"
#include "support/folders.h"
#include "support/os_message.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace korvane::archive {

namespace {

// Any existing path that is not a folder counts as a file; an empty name is false before fullPath
// is asked.
bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(fullPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExists(std::string path) {
    if (path.empty())
        return false;
    // Example: "out//" becomes "out", while "/" and "C:\" keep their last separator.
    path = fullPath(path);
    // Windows' stat takes no separator at the end, but a drive's root needs its own.
    while (path.size() > 1 && isPathSeparator(path.back()) && path[path.size() - 2] != ':')
        path.pop_back();
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and its parents; returns 0 or the error number of the first failure.
int createFolders(const std::string& full) {
    // Calls mkdir on each prefix that ends before a separator, and finally on the whole path. For
    // "/a/b" that is "/a" and then "/a/b"; a prefix that already exists (EEXIST) is passed over.
    for (std::size_t at = 1; at <= full.size(); ++at) {
        if (at != full.size() && !isPathSeparator(full[at]))
            continue;
        const std::string prefix = full.substr(0, at);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    // mkdir also gives EEXIST when a file stands in the way, so the end checks that a folder
    // really stands there.
    return folderExists(full) ? 0 : ENOTDIR;
}

// Example: with 8 directory entries, 2 missing, 7 failed and 3 failures listed, the text names
// those 3, adds "and 2 more", and ends with the directory line "lists 8 of the 10 entries". When
// nothing was written and every failure is a missing entry, only the directory problem is given.
std::string summary(const std::string& archivePath, const UnzipOutcome& outcome) {
    const std::string directoryProblem =
        "damaged central directory: it lists " + std::to_string(outcome.directoryEntries) +
        " of the " + std::to_string(outcome.directoryEntries + outcome.missingEntries) + " entries";
    const std::string nothing = "Nothing was extracted from \"" + archivePath + "\": ";
    if (!outcome.archiveProblem.empty())
        return nothing + outcome.archiveProblem;
    if (outcome.written == 0 && outcome.failed == outcome.missingEntries)
        return nothing + directoryProblem;
    std::string text = std::to_string(outcome.failed) +
                       (outcome.failed == 1 ? " entry of \"" : " entries of \"") + archivePath +
                       (outcome.failed == 1 ? "\" was not extracted:" : "\" were not extracted:");
    for (const auto& failure : outcome.firstFailures)
        text += "\n" + failure.name + ": " + reasonText(failure.problem);
    const auto shown = static_cast<std::int64_t>(outcome.firstFailures.size());
    if (outcome.failed - outcome.missingEntries > shown)
        text +=
            "\nand " + std::to_string(outcome.failed - outcome.missingEntries - shown) + " more";
    if (outcome.missingEntries > 0)
        text += "\n" + directoryProblem;
    return text;
}

} // namespace

void TZipMaster::setZipFilename(const std::string& path) {
    m_zipFilename = path;
    // The list is emptied before the existence check and the listing. A missing file, or a listing
    // that throws, therefore leaves EntryCount at 0 while ZipFilename keeps the new name.
    m_entries = EntryList{};
    if (!fileExists(path))
        return;
    const ArchiveFile file(path); // closed however the listing ends
    m_entries = listLocalHeaders(file, m_showMessage);
}

void TZipMaster::selectEntries(std::vector<std::uint64_t> indices) {
    // The request carries the indices in sorted order; duplicates are kept.
    std::sort(indices.begin(), indices.end());
    m_selectedEntries = std::move(indices);
}

void TZipMaster::ExtractFiles() {
    // These are reset first, so the early returns below report nothing written and not complete.
    // Those returns come before Finish exists, so FSpecArgs and any selection survive them.
    m_result = 0;
    m_complete = false;
    if (!fileExists(m_zipFilename)) {
        m_showMessage("Error - no zip file specified");
        return;
    }
    // Finish unloads only a library that this call loaded; one the caller loaded stays loaded.
    const bool loadedHere = !m_libraryLoaded;
    if (loadedHere)
        LoadUnzipLibrary();
    if (!m_libraryLoaded)
        return;
    // Resolved before the current folder moves, so a relative name still finds the archive.
    const std::string archivePath = fullPath(m_zipFilename);
    // However the extraction ends, also by what WhileWaiting throws.
    struct Finish {
        TZipMaster& zip;
        bool loadedHere;
        ~Finish() {
            zip.m_fSpecArgs.clear();
            zip.m_selectedEntries.reset();
            if (loadedHere)
                zip.UnloadUnzipLibrary();
        }
    } finish{*this, loadedHere};
    // When the base folder cannot be made or entered, its message has already been shown and the
    // engine does not run, but Finish still clears the specs and the selection.
    if (enterBaseFolder())
        runEngine(archivePath);
}

bool TZipMaster::enterBaseFolder() {
    // A missing base folder is created, rather than the entries landing in whatever folder
    // happens to be current.
    if (!m_extrBaseDir.empty() && !folderExists(m_extrBaseDir)) {
        const std::string full = fullPath(m_extrBaseDir);
        if (const int errorNumber = createFolders(full); errorNumber != 0) {
            m_showMessage(pathError("create", "folder", full, errnoMessage(errorNumber)));
            return false;
        }
    }
    if (folderExists(m_extrBaseDir)) {
        try {
            setCurrentFolder(m_extrBaseDir);
        } catch (const Error& e) {
            m_showMessage(pathError("open", "folder", fullPath(m_extrBaseDir), e.message()));
            return false;
        }
    }
    return true;
}

void TZipMaster::runEngine(const std::string& archivePath) {
    bool stopped = false; // by WhileWaiting
    try {
        // The engine gets a descriptor of the folder just made current. Close releases it on every
        // way out of the try, including a hook exception.
        const int baseFd = ::open(currentFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (baseFd < 0)
            throw std::system_error(errno, std::generic_category());
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } close{baseFd};

        UnzipRequest request;
        request.archivePath = archivePath;
        request.specs = m_fSpecArgs;
        request.entries = m_selectedEntries;
        request.dirNames = m_extrOptions.contains(ExtrOpts::ExtrDirNames);
        request.overwrite = m_extrOptions.contains(ExtrOpts::ExtrOverWrite);
        request.test = m_extrOptions.contains(ExtrOpts::ExtrTest);
        request.threads = m_engineThreads;
        request.inflateBackend = m_inflateBackend;
        request.listedEntries = EntryCount();
        request.protectedFiles = m_protectedFiles;
        if (WhileWaiting) {
            // stopped marks an exception as the hook's, so the catch below rethrows it instead of
            // turning it into a message; without the flag, a std::exception from WhileWaiting
            // would become the fatal message.
            request.whileWaiting = [&] {
                try {
                    WhileWaiting();
                } catch (...) {
                    stopped = true;
                    throw;
                }
            };
        }
        const UnzipOutcome outcome = runUnzip(request, baseFd);
        m_result = static_cast<int>(outcome.written);
        // Complete needs no failed entry and no archive-level problem; the written count alone is
        // not enough, so 9 written with 1 failed is incomplete.
        m_complete = outcome.failed == 0 && outcome.archiveProblem.empty();
        if (!m_complete)
            m_showMessage(summary(archivePath, outcome));
    } catch (const std::exception&) {
        if (stopped)
            throw;
        // Any other std::exception, such as a failed open of the base folder, becomes this one
        // message instead of leaving ExtractFiles.
        m_showMessage("Fatal DLL Error: abort exception");
    }
    // What else leaves is the hook's own kind of exception: the caller's to handle.
}

} // namespace korvane::archive
