#pragma once

#include "archive/entry_listing.h"
#include "inflate/backend.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::archive {

// The component's option names. ExtrFreshen and ExtrUpdate stay off in this system and the
// engine does not act on them; ExtrTest checks every entry and writes nothing.
enum class ExtrOpts { ExtrDirNames, ExtrOverWrite, ExtrFreshen, ExtrUpdate, ExtrTest };

// A set of ExtrOpts members.
class ExtrOptionSet {
public:
    void add(ExtrOpts option) { m_bits |= bit(option); }
    bool contains(ExtrOpts option) const { return (m_bits & bit(option)) != 0; }

private:
    static unsigned bit(ExtrOpts option) { return 1u << static_cast<unsigned>(option); }
    unsigned m_bits = 0;
};

// The ZIP component: names an archive, lists its entries and extracts them under a base
// folder. The unzip engine is built in, so loading it never fails. Messages go to the simple
// message box the front end hands in. Every property reads as Name() and is set with
// setName(value); the list and the option set are changed in place through Name().
class TZipMaster {
public:
    using MessageBox = std::function<void(const std::string&)>;

    explicit TZipMaster(MessageBox showMessage) : m_showMessage(std::move(showMessage)) {}

    // Assigning always rebuilds the entry list. Throws ArchiveError ("Cannot open file ...",
    // "Error 2 reading Zip file", ...).
    void setZipFilename(const std::string& path);
    const std::string& ZipFilename() const { return m_zipFilename; }
    int EntryCount() const { return static_cast<int>(m_entries.count); }

    std::vector<std::string>& FSpecArgs() { return m_fSpecArgs; }
    const std::string& ExtrBaseDir() const { return m_extrBaseDir; }
    void setExtrBaseDir(const std::string& folder) { m_extrBaseDir = folder; }
    ExtrOptionSet& ExtrOptions() { return m_extrOptions; }

    void LoadUnzipLibrary() { m_libraryLoaded = true; }
    void UnloadUnzipLibrary() { m_libraryLoaded = false; }
    bool unzipLibraryLoaded() const { return m_libraryLoaded; }

    // Extracts the entries matching FSpecArgs under ExtrBaseDir, which becomes the current
    // folder. Failures are shown in one message box, never raised; only what WhileWaiting
    // throws leaves it.
    void ExtractFiles();

    // Called on the calling thread about every 25 ms while ExtractFiles runs, for a front end
    // that keeps a window alive meanwhile. What it throws stops the extraction between entries
    // or inside one, the entry in hand leaving no file and no temporary file behind, and then
    // leaves ExtractFiles as it is.
    std::function<void()> WhileWaiting;

    // The engine's result of the last extraction: the number of entries written.
    int extractResult() const { return m_result; }
    // Whether the last extraction wrote every selected entry.
    bool lastExtractionComplete() const { return m_complete; }
    // Threads the engine may use; 0 lets it choose.
    void setEngineThreads(unsigned threads) { m_engineThreads = threads; }
    // The inflate back end; the build's choice unless a test asks for the other.
    void setInflateBackend(inflate::InflateBackend backend) { m_inflateBackend = backend; }
    // Files that no entry may replace: an entry that would write one fails with a reason.
    void setProtectedFiles(std::vector<std::string> paths) { m_protectedFiles = std::move(paths); }
    // The next ExtractFiles writes these entries (places in the central directory) instead of
    // those FSpecArgs matches; it empties the choice again.
    void selectEntries(std::vector<std::uint64_t> indices);

private:
    // The base folder, made if missing, becomes the current folder; false, with the message
    // shown, when it cannot.
    bool enterBaseFolder();
    void runEngine(const std::string& archivePath);

    MessageBox m_showMessage;
    std::string m_zipFilename;
    EntryList m_entries;
    std::vector<std::string> m_fSpecArgs;
    std::string m_extrBaseDir;
    ExtrOptionSet m_extrOptions;
    bool m_libraryLoaded = false;
    int m_result = 0;
    bool m_complete = false;
    unsigned m_engineThreads = 0;
    inflate::InflateBackend m_inflateBackend = inflate::kBuildInflateBackend;
    std::vector<std::string> m_protectedFiles;
    std::optional<std::vector<std::uint64_t>> m_selectedEntries;
};

} // namespace korvane::archive
