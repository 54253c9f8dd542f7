#pragma once

#include "archive/package_listing.h"
#include "support/own_files.h"

#include <string>

namespace korvane::archive {

// What stands on disk where an entry's file or folder goes.
enum class FileCheck {
    Whole,   // a regular file of the entry's size and CRC-32, or the entry's folder
    Missing, // nothing there
    Changed, // another content, another kind of file, or a link on its way
};

// The files of packages under a base folder, looked at and removed without ever going through
// a symbolic link (or on Windows a reparse point): a link where a file or a folder was counts
// as a change, never as the thing it names. The program's own files are never removed.
class PackageTree {
public:
    // A base folder that cannot be opened has nothing in it.
    PackageTree(const std::string& baseFolder, ProtectedFiles own);
    ~PackageTree();
    PackageTree(const PackageTree&) = delete;
    PackageTree& operator=(const PackageTree&) = delete;

    bool exists() const { return m_baseFd >= 0; }
    int baseFd() const { return m_baseFd; }

    // Reads a file once, to its end.
    FileCheck check(const PackageEntry& entry);
    // The file removed when it is whole; the check that decided it. A whole file that could not
    // be removed is Changed, with the system's reason in removeError.
    FileCheck removeIfWhole(const PackageEntry& entry);
    const std::string& removeError() const { return m_removeError; }
    // Removes the folder ("a/b") when it is empty; false when it is not, or cannot be.
    bool removeFolderIfEmpty(const std::string& folder);
    // Whether the entry's file is one of the program's own, which no extraction writes.
    bool isProtected(const PackageEntry& entry);
    // Whether the base folder's names fold case, as its probe tells; until then they are taken
    // to, so an own file in another spelling is never removed.
    void setFoldsCase(bool folds) { m_foldsCase = folds; }

private:
    // The folder opened one segment at a time, -1 with what stands in the way in check.
    int openFolder(const std::string& folder, FileCheck& check);
    void closeCached();

    int m_baseFd = -1;
    ProtectedFiles m_own;
    bool m_foldsCase = true;
    std::string m_cachedFolder;
    int m_cachedFd = -1;
    std::string m_removeError;
};

} // namespace korvane::archive
