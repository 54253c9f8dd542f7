#pragma once

#include <string>
#include <string_view>

namespace korvane {

enum class LineBreaks { kept, escaped };
// Raw bytes 0x80-0x9F outside UTF-8: C1 controls to an 8-bit terminal, but letters (ś, ź, Š)
// in the Windows-1250 text the window shows a text that is no UTF-8 as.
enum class RawC1 { escaped, kept };

// Text that cannot drive a terminal: every byte of a control shown as "\x1b". Controls are
// C0 (below 32, and 127), U+0080-U+009F written in UTF-8 (C2 80 to C2 9F), and, unless
// rawC1 keeps them, the bytes 0x80-0x9F that are no part of a valid UTF-8 sequence. With
// lineBreaks kept, a line feed and a CR LF pair stay line breaks.
std::string escapeControls(std::string_view text, LineBreaks lineBreaks = LineBreaks::kept,
                           RawC1 rawC1 = RawC1::escaped);

} // namespace korvane
