#pragma once

#include <string>

namespace korvane {

// The path made absolute against the current folder, "." and ".." segments folded; no link
// is resolved.
std::string fullPath(const std::string& path);

// The folder of the running executable, ending with a separator.
std::string programFolder();

// The process's working folder, without a trailing separator (except for the root). When it
// was removed, a folder made again under its path is entered; otherwise its path is given.
std::string currentFolder();
// Throws FileError with the operating system's reason.
void setCurrentFolder(const std::string& folder);

} // namespace korvane
