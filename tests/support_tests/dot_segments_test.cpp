#include "support/dot_segments.h"

#include <gtest/gtest.h>

using korvane::DotSegments;
using korvane::foldDotSegments;

namespace {

// The one folding rule under a URL's target (dots kept) and a file path (dots dropped).
TEST(DotSegments, FoldedBothWays) {
    using Segments = std::vector<std::string>;
    struct Row {
        const char* path;
        Segments kept;
        Segments dropped;
        bool climbsOut;
    };
    const Row rows[] = {
        {"a/b/c", {"a", "b", "c"}, {"a", "b", "c"}, false},
        {"a/../b", {"b"}, {"b"}, false},
        {"a/b/..", {"a", ""}, {"a"}, false},
        {"a/./b", {"a", ".", "b"}, {"a", "b"}, false},
        {"a//b/", {"a", "", "b", ""}, {"a", "b"}, false},
        {"", {""}, {}, false},
        {"/x", {"", "x"}, {"x"}, false},
        {"..", {""}, {}, true},
        {"../a", {"a"}, {"a"}, true},
        {"a/../../b", {"b"}, {"b"}, true},
        // Dropped first, a "." or an empty segment leaves nothing for a ".." to take.
        {"./../a", {"a"}, {"a"}, true},
        {"a/.../b", {"a", "...", "b"}, {"a", "...", "b"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto kept = foldDotSegments(row.path, DotSegments::kept);
        const auto dropped = foldDotSegments(row.path, DotSegments::dropped);
        EXPECT_EQ(kept.segments, row.kept);
        EXPECT_EQ(dropped.segments, row.dropped);
        EXPECT_EQ(dropped.climbsOut, row.climbsOut);
    }
}

} // namespace
