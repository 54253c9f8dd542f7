// Symbolic links where an entry's file goes: replaced, never followed.
#include "destination_fixture.h"

#include <unistd.h>

namespace korvane::test {
namespace {

// Two plantings at base/f, a link to the existing outside/target.txt and a dangling link to
// outside/planted.txt; in both, outside/ must still hold only target.txt afterwards, so no file
// was created through the dangling link.
TEST_F(Destination, ALinkThereIsReplacedAndNeverWrittenThrough) {
    replacedWholeAndNeverWrittenThrough({
        {"a symbolic link to a file outside",
         [](const std::string& base, const std::string& outside) {
             ::symlink((outside + "/target.txt").c_str(), (base + "/f").c_str());
         }},
        {"a symbolic link to nothing yet",
         [](const std::string& base, const std::string& outside) {
             ::symlink((outside + "/planted.txt").c_str(), (base + "/f").c_str());
         }},
    });
}

} // namespace
} // namespace korvane::test
