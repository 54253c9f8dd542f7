#pragma once

#include <string>

// Files put in place whole: replace_file_posix.cpp and replace_file_windows.cpp hold the two
// systems' forms.
namespace korvane {

// Renames from to to, replacing the file that stands there (never what a link there names).
// Returns "" when done, else the system's reason (osMessage).
std::string replaceFile(const std::string& from, const std::string& to);

// Writes bytes into a temporary file beside path, flushes it to the disk, and renames it over
// path, so that path shows the old bytes or the new ones, never a mix, also when the process
// is killed or the power fails. Returns "" when done, else the system's reason; the temporary
// file is then gone.
std::string writeFileAtomically(const std::string& path, const std::string& bytes);

} // namespace korvane
