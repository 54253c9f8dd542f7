// The standard streams on POSIX: bytes as they are, terminals as isatty tells.
#include "cli/terminal.h"

#include <unistd.h>

namespace korvane::cli {

Terminals prepareStandardStreams() {
    return {.out = ::isatty(STDOUT_FILENO) == 1, .err = ::isatty(STDERR_FILENO) == 1};
}

} // namespace korvane::cli
