#pragma once

#include "archive/entry_attributes.h"
#include "archive/entry_reason.h"
#include "support/process_identity.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// Removes from the base folder our temporary files whose process is gone, once per
// extraction, whatever folders its entries go to.
void sweepFolder(int baseFd, SweptFolders& swept);
// The name of a temporary file of ours: ".korvane-", then in hexadecimal the process that made
// it (its installation, boot, numbering, number and start, as process_identity.h tells them),
// the run's random token, the writer's number and a count, then a check value over all of them,
// and ".tmp". It proves the file ours (a name typed or shipped without the check fails) and
// says whose, so the sweep can tell whether its process is gone.
std::string temporaryFileName(const ProcessIdentity& owner, std::uint64_t token, unsigned writer,
                              std::uint64_t count);
// The process that made a temporary file of ours, by its name; none for any other name.
std::optional<ProcessIdentity> temporaryOwner(std::string_view name);
// Whether a name is of the form our temporary files take (".korvane-….tmp", in any case): an
// entry of such a name is not written, so that no sweep takes it for one.
bool isTemporaryName(std::string_view leaf);

// How a folder's file system compares and takes names, found by trying it there: FAT and
// exFAT fold case and refuse some characters, and so may a folder of another file system.
struct NameRules {
    bool foldsCase = false; // "README.txt" and "Readme.TXT" name one file
    bool fatNames = false;  // no "*:<>?| in a name, and no name ending in a dot or a blank
    // A file made without a name (O_TMPFILE) can be given one afterwards; FAT and fusefat
    // have no such files.
    bool unnamedFiles = false;
    // By linkat on its descriptor (AT_EMPTY_PATH), not by its name under /proc/self/fd: a
    // third less system time per tiny file.
    bool linkByDescriptor = false;
};
// A temporary file of ours made in the folder and looked up in another case, one with a ":"
// in its name, and one made without a name and then named; none is left behind. Each takes a
// name no one can foresee, and another while the name is taken. What cannot be told is taken
// at the stricter rule: a folder that takes no file folds case and holds to FAT's names.
NameRules probeNameRules(int folderFd);
// Why FAT cannot hold the names of the folder ("a/b") and the file in it, none when it can.
std::optional<EntryProblem> fatNameProblem(const std::string& folder, const std::string& leaf);

// Files and folders below a base folder, never reached through a symbolic link. Failures
// leave as EntryError. One per worker: it keeps the last folders it opened.
class SafeOutput {
public:
    // number tells this output's temporary files from other workers' ones; rules: the base
    // folder's.
    SafeOutput(int baseFd, unsigned number, SweptFolders& swept, const NameRules& rules);
    ~SafeOutput() { closeFolders(); }
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // The folder ("a/b", empty for the base folder), made as needed, one segment at a time.
    // The first time in an extraction, our temporary files whose process is gone are removed
    // from it.
    int openFolder(const std::string& folder);

    // fill writes the content into a file no final name shows: one without a name where the
    // file system has such files, else a temporary file beside the destination. Only once
    // fill has returned (the entry's size and CRC-32 checked), the mode and time set, the
    // file gets its name: linked under it when nothing stands there, else renamed over what
    // does (replacing a link there instead of writing through it). A fill that throws leaves
    // no trace; a killed process leaves at most a temporary file, which the next extraction
    // into that folder removes. The mode and time follow where the file system takes them;
    // one that holds none still gets the bytes.
    void writeFile(int folderFd, const std::string& leaf, const FileAttributes& attributes,
                   const std::function<void(int fd)>& fill);
    // A file without a name in the folder, for bytes kept aside while an entry is written:
    // O_TMPFILE, or where the file system has none, a temporary file of ours unlinked at once.
    // -1 when neither can be made.
    int openAside(int folderFd);

private:
    int createTemporary(int folderFd, mode_t createMode, std::string& name);
    // Links the file without a name under a temporary name of ours; throws EntryError.
    void nameTemporary(int fd, int folderFd, std::string& name);
    bool isLink(const std::string& relative) const;
    void closeFolders();

    int m_baseFd;
    std::string m_prefix; // of this output's temporary names: made once, used for every file
    SweptFolders& m_swept;
    bool m_unnamedFiles;
    bool m_linkByDescriptor;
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
