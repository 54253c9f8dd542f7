/*
 * Builds the header lines that a conditional or ranged request adds, and parses a Content-Range
 * response value.
 */
#include "net/conditional.h"

#include "net/text.h"
#include "support/control_byte.h"

#include <algorithm>
#include <charconv>

namespace korvane::net {

namespace {

// An empty value, or one holding any control byte, adds no line.
void addLine(std::string& lines, const char* name, const std::string& value) {
    if (value.empty() || std::any_of(value.begin(), value.end(), [](char c) {
            return isControlByte(static_cast<unsigned char>(c));
        }))
        return;
    lines += name;
    lines += ": " + value + "\r\n";
}

// Accepts only a whole, non-negative decimal; from_chars would take a leading minus, and trailing
// bytes or overflow give nullopt.
std::optional<std::int64_t> number(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::string conditionLines(const RequestConditions& conditions) {
    std::string lines;
    addLine(lines, "If-None-Match", conditions.ifNoneMatch);
    addLine(lines, "If-Modified-Since", conditions.ifModifiedSince);
    if (conditions.ranged()) {
        // An open-ended range from rangeFrom; If-Range is sent only together with a Range.
        lines += "Range: bytes=" + std::to_string(conditions.rangeFrom) + "-\r\n";
        addLine(lines, "If-Range", conditions.ifRange);
    }
    return lines;
}

std::optional<ContentRange> parseContentRange(const std::string& value) {
    const std::string text = text::trimmed(value);
    // The "bytes " unit is matched without regard to case, after trimming.
    if (text.size() < 6 || !text::equalsIgnoringCase(text.substr(0, 6), "bytes "))
        return std::nullopt;
    const std::string_view rest = std::string_view(text).substr(6);
    const auto dash = rest.find('-');
    const auto slash = rest.find('/');
    // A slash before the dash is malformed.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = number(rest.substr(0, dash));
    const auto last = number(rest.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = rest.substr(slash + 1);
    const auto total = totalText == "*" ? std::optional<std::int64_t>(-1) : number(totalText);
    // Both ends must be in order and below a known total: "bytes 0-99/100" passes, while "bytes
    // 0-100/100" fails.
    if (!first || !last || !total || *last < *first || (*total >= 0 && *last >= *total))
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

} // namespace korvane::net
