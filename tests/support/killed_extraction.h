#pragma once

#include <cstdint>
#include <string>

namespace korvane::test {

// An archive of one deflated entry, name, of size zero bytes (a whole number of MiB), made
// without holding them: one block of zeros repeated. Large enough to be caught mid-write.
std::string zerosArchive(const std::string& name, std::uint64_t size);

// Runs `cli extract archive folder` and kills it (SIGKILL, TerminateProcess) once it is
// writing a file in folder that holds at least bytes. The pid it had; 0 when it ended before.
int killMidEntry(const std::string& cli, const std::string& archive, const std::string& folder,
                 std::uint64_t bytes);

// Whether name is one of the extraction's temporary file names (".korvane-MACHINE-BOOT-SPACE-
// PID-START-TOKEN-WRITER-COUNT-CHECK.tmp", in hexadecimal) made by process pid.
bool isTemporaryOf(const std::string& name, int pid);

namespace detail {

// Whether process pid is writing a file in folder of at least bytes: on POSIX a file it holds
// open there (one without a name, too); on Windows, where nothing else can open it meanwhile,
// a temporary file of its own there, by name and size.
bool writesInto(int pid, const std::string& folder, std::uint64_t bytes);

} // namespace detail

} // namespace korvane::test
