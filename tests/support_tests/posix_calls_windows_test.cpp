// The POSIX calls the archive makes, as done on the Windows API: what can be checked without a
// folder tree.
#include <gtest/gtest.h>

// Declared here: the header that makes the calls macros is for the archive's sources only.
int fnmatch(const char* pattern, const char* string, int flags);

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// As glibc's fnmatch with no flags answers: "*" and "?" take "/" as well.
TEST(PosixCallsWindows, FnmatchTakesWhatTheCLibraryTakes) {
    const MatchCase cases[] = {
        {"*.*", "gpfce/gpfce.gpe", true},
        {"*.*", "README", false},
        {"*.gpe", "a/b.gpe", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a]x", "bx", true},
        {"[!a]x", "ax", false},
        {"[^a]x", "ax", false},
        {"[x", "[x", true},
        {"[]]", "]", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"*", "", true},
        {"", "", true},
        {"a*", "", false},
        {"*a*b", "xxaxxb", true},
        {"*a*b", "xxbxxa", false},
        {"**b", "ab", true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(::fnmatch(c.pattern, c.name, 0) == 0, c.matches)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
}

} // namespace
