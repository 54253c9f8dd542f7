#pragma once

#include <string>

// Paths and folders: folders_posix.cpp and folders_windows.cpp hold the two systems' forms.
// On Windows paths are 8-bit text in the ANSI code page (windows_text.h).
namespace korvane {

// The path made absolute against the current folder, "." and ".." segments folded; no link
// is resolved. On Windows "/" becomes "\", as the system writes paths.
std::string fullPath(const std::string& path);

// Whether the character separates a path's folders: "/", and on Windows "\" too.
bool isPathSeparator(char c);

// The folder's path ending with a separator, as a file name is appended to it.
std::string withTrailingSeparator(std::string folder);

// The running executable's full path; empty when the system does not say.
std::string executablePath();
// The folder of the running executable, ending with a separator.
std::string programFolder();

// The current folder: the folder the program was started in until setCurrentFolder names
// another. It is a path the program holds, not the process's working folder, so no folder is
// kept busy by it (a card can be ejected after an extraction into it). Without a trailing
// separator (except for a root). When it was removed, its path is still given, and a folder
// made again under it is the current one. A symbolic link put in the place of it or of a
// folder above it is not followed: FileError "Cannot open folder "<path>". Too many levels of
// symbolic links" on POSIX.
std::string currentFolder();
// As entering the folder would: it must be there, a folder the program may enter; its path is
// kept with links resolved, as the system gives a working folder back. Throws FileError with
// the operating system's reason.
void setCurrentFolder(const std::string& folder);

} // namespace korvane
