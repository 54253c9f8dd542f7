#pragma once

#include <climits>
#include <cstdint>

namespace korvane {

// A progress bar's int range and position for the routines' 64-bit ones: both scaled down by
// one factor when the range passes INT_MAX, the position kept within the range. An empty or
// negative range shows an empty bar rather than a busy indicator.
struct BarSetting {
    int maximum;
    int position;
    bool operator==(const BarSetting&) const = default;
};

inline BarSetting barSetting(std::int64_t maximum, std::int64_t position) {
    if (maximum <= 0)
        return {1, 0};
    const std::int64_t clamped = position < 0 ? 0 : position > maximum ? maximum : position;
    const std::int64_t divisor = (maximum - 1) / INT_MAX + 1;
    return {static_cast<int>(maximum / divisor), static_cast<int>(clamped / divisor)};
}

} // namespace korvane
