#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// The program's own files: its executables, what the portable folder ships beside them and
// the package state file, in programFolder (which ends with a separator), and the running
// executable wherever it is. A download or an extraction never replaces one of them.
std::vector<std::string> ownFiles(const std::string& programFolder);

// Tells whether a destination is one of a set of files: the same name in the same folder, or,
// for a file that exists, the same file (a hard link, another name for it). Where the folder
// folds case, names are compared folded as well: a FUSE FAT such as fusefat gives each
// spelling of a name a file number of its own, so the file's identity does not tell. On
// Windows names in one folder are always compared ignoring case, as NTFS and FAT do.
// own_files_posix.cpp and own_files_windows.cpp hold the two systems' forms.
class ProtectedFiles {
public:
    ProtectedFiles() = default;
    explicit ProtectedFiles(const std::vector<std::string>& paths);

    bool empty() const { return m_files.empty(); }
    // The destination leaf (an entry's name; UTF-8 on Windows) in the folder open as the
    // descriptor folder (on Windows the C runtime's, as the extraction's file calls give), where
    // a link is replaced, never written through. foldsCase: the folder is known to fold case
    // (the extraction's probe says so); where it is not, a name of ours looked up there in
    // another case tells.
    bool covers(std::intptr_t folder, const std::string& leaf, bool foldsCase) const;
    // A file opened for writing by its path, links followed.
    bool covers(const std::string& path) const;

private:
    bool covers(std::intptr_t folder, const std::string& leaf, bool followLink,
                bool foldsCase) const;
    // The device (volume) and the file's number on it.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t file = 0;
        bool operator==(const Identity&) const = default;
    };
    struct File {
        Identity folder;
        bool folderKnown = false;
        std::string leaf;
        Identity file;
        bool exists = false;
    };
    std::vector<File> m_files;
};

// A name as a file system that folds case compares it: ASCII letters in lower case, and the
// few other letters that fold to one of them.
std::string foldedName(const std::string& name);
// The record of the packages' server copies, which the program keeps in its folder.
inline constexpr const char* kPackageStateFile = "korvane-state.txt";

// Why such a destination is refused: after an entry's name, and in "Cannot create file ...".
inline constexpr const char* kOwnFileReason = "one of the program's own files";
inline constexpr const char* kOwnFileError = "One of the program's own files";

} // namespace korvane
