#include "cli/commands.h"

#include "support/error.h"

namespace korvane::cli {

int updateCommand(const std::vector<std::string>&, CommandIo&) {
    throw Error("FIXME: not built yet");
}

} // namespace korvane::cli
