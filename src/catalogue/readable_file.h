#pragma once

#include <string>

namespace korvane::catalogue {

// Whether a file is there to be read. readable_file_posix.cpp and readable_file_windows.cpp
// hold the two systems' forms.
struct FileCheck {
    enum class State { missing, readable, unreadable };
    State state = State::missing;
    std::string reason; // why an unreadable file cannot be read, in the system's words
};
// Opening never waits: a named pipe is reported, not read.
FileCheck checkReadable(const std::string& path);

// The reason given for a folder where a file is expected.
inline constexpr const char* kFolderNotFile = "It is a folder, not a file";
inline constexpr const char* kNotRegularFile = "It is not a regular file";

} // namespace korvane::catalogue
