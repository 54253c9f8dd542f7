/*
 * Splits a path at its slashes and folds each ".." into the segment before it, in one pass from
 * left to right; with kept, "a/.." ends as one empty segment and "a/../b" as just "b".
 */
#include "support/dot_segments.h"

namespace korvane {

FoldedSegments foldDotSegments(std::string_view path, DotSegments dots) {
    FoldedSegments folded;
    auto& segments = folded.segments;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        // With no slash left, npos minus start still takes the rest as the last segment.
        const std::string_view segment = path.substr(start, slash - start);
        const bool last = slash == std::string_view::npos;
        if (segment == "..") {
            if (segments.empty())
                folded.climbsOut = true;
            else
                segments.pop_back();
            if (last && dots == DotSegments::kept)
                segments.emplace_back();
        } else if (dots == DotSegments::kept || (!segment.empty() && segment != ".")) {
            segments.emplace_back(segment);
        }
        if (last)
            return folded;
        start = slash + 1;
    }
}

} // namespace korvane
