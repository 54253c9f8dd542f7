#pragma once

#include "support/folders.h"

#include <string>

namespace korvane::test {

// Puts the process's current folder back on scope exit: extractions and the routines under
// test move it. Optionally moves into a folder first.
class CurrentFolderGuard {
public:
    CurrentFolderGuard() : m_saved(currentFolder()) {}
    explicit CurrentFolderGuard(const std::string& enter) : CurrentFolderGuard() {
        setCurrentFolder(enter);
    }
    ~CurrentFolderGuard() { setCurrentFolder(m_saved); }
    CurrentFolderGuard(const CurrentFolderGuard&) = delete;
    CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;

private:
    std::string m_saved;
};

} // namespace korvane::test
