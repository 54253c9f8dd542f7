#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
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

// Files and folders below a base folder, never reached through a symbolic link. Failures
// leave as EntryFailed. One per worker: it keeps the last folders it opened.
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

    struct FileAttributes {
        mode_t mode = 0; // 0: the default for new files
        bool readOnly = false;
        std::time_t modified = 0;
    };
    // fill writes the content: into a new file under its name when nothing stands there, else
    // into a temporary file beside it, renamed over it afterwards (replacing a link there
    // instead of writing through it). A fill that throws leaves no trace.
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

// Takes the write bits away, as unzip leaves a read-only DOS entry. Throws EntryFailed.
void dropWriteBits(int fd);

} // namespace korvane::archive
