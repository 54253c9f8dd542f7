#pragma once

#include "support/control_text.h"

#include <string>
#include <string_view>

namespace korvane::cli {

// Text for a stream: its controls escaped when the stream is a terminal (escapeControls, line
// breaks kept), the bytes as they are into a pipe or a file. Messages on stderr are escaped
// always, with escapeControls itself.
std::string textFor(bool terminal, std::string_view text);

} // namespace korvane::cli
