#include "cli/terminal_text.h"

#include "support/control_byte.h"

namespace korvane::cli {

std::string escapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool lineBreak =
            c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (isControlByte(c) && !lineBreak) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string textFor(bool terminal, std::string_view text) {
    return terminal ? escapeControls(text) : std::string(text);
}

} // namespace korvane::cli
