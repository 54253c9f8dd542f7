#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// What becomes of "." and empty segments: an address keeps them, a file path drops them.
enum class DotSegments { kept, dropped };

struct FoldedSegments {
    std::vector<std::string> segments;
    bool climbsOut = false; // a ".." found nothing before it to take away
};

// The segments between the "/"s of path, each ".." taking away the segment before it. With
// kept, a ".." at the end leaves an empty segment, so that the path still ends on a "/".
FoldedSegments foldDotSegments(std::string_view path, DotSegments dots);

} // namespace korvane
