#pragma once

#include <string>
#include <string_view>

namespace korvane::cli {

// Control bytes (below 32, and 127) as "\x1b", as archive names are shown, so text from a
// server, a catalogue or an archive cannot drive the terminal. A line feed, and a CR LF pair,
// stay line breaks.
std::string escapeControls(std::string_view text);

// Text for a stream: escaped when the stream is a terminal, the bytes as they are into a pipe
// or a file.
std::string textFor(bool terminal, std::string_view text);

} // namespace korvane::cli
