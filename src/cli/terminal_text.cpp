/*
 * Escapes controls only for terminal streams; other streams get the bytes unchanged.
 */
#include "cli/terminal_text.h"

namespace korvane::cli {

std::string textFor(bool terminal, std::string_view text) {
    return terminal ? escapeControls(text) : std::string(text);
}

} // namespace korvane::cli
