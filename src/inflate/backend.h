#pragma once

namespace korvane::inflate {

enum class InflateBackend { Zlib, Isal };

// The back end this build extracts with (CMake's KORVANE_INFLATE).
#if KORVANE_INFLATE_ISAL
constexpr InflateBackend kBuildInflateBackend = InflateBackend::Isal;
#else
constexpr InflateBackend kBuildInflateBackend = InflateBackend::Zlib;
#endif

} // namespace korvane::inflate
