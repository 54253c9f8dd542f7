#include "cli/cli.h"
#include "support/file_stream.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    korvane::cutOpenFilesOnInterrupt();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return korvane::cli::run(
        args, std::cout, std::cerr,
        {.out = ::isatty(STDOUT_FILENO) == 1, .err = ::isatty(STDERR_FILENO) == 1});
}
