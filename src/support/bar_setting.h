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

// The length of a bar's fill, in pixels of its fill area's width.
inline int filledLength(int width, const BarSetting& setting) {
    return static_cast<int>(static_cast<std::int64_t>(width) * setting.position / setting.maximum);
}

// When both windows draw their bar again. Only a change of the fill's drawn length is drawn, and
// at once only when kBarInterval has passed since the bar was last drawn, or when the fill
// reaches either end (empty, or the whole length announced), so a transfer's last state is
// exact. Any other change is drawn later: by the window system's next pass, which a busy
// window makes at most every kBarInterval, or once the handler ends.
inline constexpr std::uint64_t kBarInterval = 50; // milliseconds
enum class BarRepaint { none, now, later };

inline BarRepaint barRepaint(int drawnLength, const BarSetting& setting, int width,
                             std::uint64_t sinceDrawn) {
    const int length = filledLength(width, setting);
    if (length == drawnLength)
        return BarRepaint::none;
    const bool atEnd = setting.position == 0 || setting.position >= setting.maximum - 1;
    return atEnd || sinceDrawn >= kBarInterval ? BarRepaint::now : BarRepaint::later;
}

} // namespace korvane
