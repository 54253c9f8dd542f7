#pragma once

#include <cstddef>

namespace korvane {

// What one read or write of bulk data moves at most: a file's, a socket's, or an inflater's
// output. Larger buys nothing measurable; smaller costs system calls.
inline constexpr std::size_t kBufferSize = 256 * 1024;

} // namespace korvane
