#pragma once

#include <string>

namespace korvane {

// The operating system's text for an error number, with trailing blanks, line breaks and
// full stops cut off.
std::string osMessage(int errorNumber);
// The reason for a failed lock on a file: Windows' wording for a sharing violation when
// another process holds the file, osMessage otherwise.
std::string lockFailureMessage(int errorNumber);

} // namespace korvane
