#pragma once

#include <cstdint>
#include <string>

namespace korvane::test {

// An archive of one deflated entry, name, of size zero bytes (a whole number of MiB), made
// without holding them: one block of zeros repeated. Large enough to be caught mid-write.
std::string zerosArchive(const std::string& name, std::uint64_t size);

// Runs `cli extract archive folder` and kills it with SIGKILL once it holds open a file in
// folder with at least bytes in it. False when it ended before that.
bool killMidEntry(const std::string& cli, const std::string& archive, const std::string& folder,
                  std::uint64_t bytes);

} // namespace korvane::test
