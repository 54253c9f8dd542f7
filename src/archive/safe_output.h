#pragma once

#include "archive/entry_attributes.h"
#include "archive/entry_reason.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>

namespace korvane::archive {

// The folders of one extraction already cleared of temporary files that an earlier, killed
// extraction left behind; shared by the workers, so each folder is looked through once.
class SweptFolders {
public:
    // True the first time for a folder.
    bool claim(const std::string& folder) {
        std::lock_guard lock(m_mutex);
        return m_folders.insert(folder).second;
    }

private:
    std::mutex m_mutex;
    std::unordered_set<std::string> m_folders;
};

// How a folder's file system compares and takes names, found by trying it there: FAT and
// exFAT fold case and refuse some characters, and so may a folder of another file system.
struct NameRules {
    bool foldsCase = false; // "README.txt" and "Readme.TXT" name one file
    bool fatNames = false;  // no "*:<>?| in a name, and no name ending in a dot or a blank
};
// A temporary file of ours made in the folder and looked up in another case, and one with a
// ":" in its name; neither is left behind. Nothing known when the folder takes no file.
NameRules probeNameRules(int folderFd);
// Why FAT cannot hold the names of the folder ("a/b") and the file in it, none when it can.
std::optional<EntryProblem> fatNameProblem(const std::string& folder, const std::string& leaf);

// Files and folders below a base folder, never reached through a symbolic link. Failures
// leave as EntryError. One per worker: it keeps the last folders it opened.
class SafeOutput {
public:
    // number tells this output's temporary files from other workers' ones.
    SafeOutput(int baseFd, unsigned number, SweptFolders& swept);
    ~SafeOutput() { closeFolders(); }
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // The folder ("a/b", empty for the base folder), made as needed, one segment at a time.
    // The first time in an extraction, our temporary files whose process is gone are removed
    // from it.
    int openFolder(const std::string& folder);

    // fill writes the content: into a new file under its name when nothing stands there, else
    // into a temporary file beside it, renamed over it afterwards (replacing a link there
    // instead of writing through it). A fill that throws leaves no trace. The mode and time
    // follow where the file system takes them; one that holds none still gets the bytes.
    void writeFile(int folderFd, const std::string& leaf, const FileAttributes& attributes,
                   const std::function<void(int fd)>& fill);
    // A file without a name in the folder, for bytes kept aside while an entry is written:
    // O_TMPFILE, or where the file system has none, a temporary file of ours unlinked at once.
    // -1 when neither can be made.
    int openAside(int folderFd);

private:
    int createTemporary(int folderFd, mode_t createMode, std::string& name);
    bool isLink(const std::string& relative) const;
    void closeFolders();

    int m_baseFd;
    unsigned m_number;
    pid_t m_pid; // asked once: a system call per file showed in profiles
    SweptFolders& m_swept;
    std::uint64_t m_tempCounter = 0;
    std::unordered_map<std::string, int> m_folders;
};

// Fails the entry at once with "File too large" when the file system cannot hold a file of
// that size (FAT's 4 GiB), found without writing.
void checkFileSize(int fd, std::uint64_t size);
// After the bytes: a file of more than 4 GiB that did not come out at its size fails with
// "File too large".
void checkWrittenSize(int fd, std::uint64_t size);

} // namespace korvane::archive
