#pragma once

#include "archive/entry_listing.h"

#include <functional>
#include <string>
#include <vector>

namespace korvane::archive {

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
// message box the front end hands in.
class TZipMaster {
public:
    using MessageBox = std::function<void(const std::string&)>;

    explicit TZipMaster(MessageBox showMessage) : m_showMessage(std::move(showMessage)) {}

    // Assigning always rebuilds the entry list. Throws ArchiveError ("Cannot open file ...",
    // "Error 2 reading Zip file", ...).
    void setZipFilename(const std::string& path);
    const std::string& ZipFilename() const { return m_zipFilename; }
    int EntryCount() const { return static_cast<int>(m_entries.size()); }
    const std::vector<ZipDirEntry>& entries() const { return m_entries; }

    std::vector<std::string>& FSpecArgs() { return m_fSpecArgs; }
    const std::string& ExtrBaseDir() const { return m_extrBaseDir; }
    void setExtrBaseDir(const std::string& folder) { m_extrBaseDir = folder; }
    ExtrOptionSet& ExtrOptions() { return m_extrOptions; }

    bool Verbose = false;
    bool Trace = false;
    std::string Password; // never handed on: encrypted entries are not extracted
    std::string DLLDirectory;

    void LoadUnzipLibrary() { m_libraryLoaded = true; }
    void UnloadUnzipLibrary() { m_libraryLoaded = false; }
    bool unzipLibraryLoaded() const { return m_libraryLoaded; }

    // Extracts the entries matching FSpecArgs under ExtrBaseDir, which becomes the current
    // folder. Failures are shown in one message box, never raised.
    void ExtractFiles();

    // The engine's result of the last extraction: the number of entries written.
    int extractResult() const { return m_result; }
    // Whether the last extraction wrote every selected entry.
    bool lastExtractionComplete() const { return m_complete; }
    // Threads the engine may use; 0 lets it choose.
    void setEngineThreads(unsigned threads) { m_engineThreads = threads; }

private:
    MessageBox m_showMessage;
    std::string m_zipFilename;
    std::vector<ZipDirEntry> m_entries;
    std::vector<std::string> m_fSpecArgs;
    std::string m_extrBaseDir;
    ExtrOptionSet m_extrOptions;
    bool m_libraryLoaded = false;
    int m_result = 0;
    bool m_complete = false;
    unsigned m_engineThreads = 0;
};

} // namespace korvane::archive
