/*
 * Entry point: cuts open files on interrupt, readies the standard streams, and passes the
 * arguments after the program name to run.
 */
#include "cli/cli.h"
#include "cli/terminal.h"
#include "support/file_stream.h"

#include <iostream>

int main(int argc, char** argv) {
    korvane::cutOpenFilesOnInterrupt();
    const korvane::cli::Terminals terminals = korvane::cli::prepareStandardStreams();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return korvane::cli::run(args, std::cout, std::cerr, terminals);
}
