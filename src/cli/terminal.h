#pragma once

#include "cli/cli.h"

namespace korvane::cli {

// Makes the standard streams ready for korvane-cli's bytes and tells which are terminals.
// terminal_posix.cpp and terminal_windows.cpp hold the two systems' forms: on Windows a
// console is written in the system's wide characters from the ANSI code page, with the
// terminal's escapes on where the console has them, and a pipe or a file gets the bytes as
// they are, with no carriage return put in.
Terminals prepareStandardStreams();

} // namespace korvane::cli
