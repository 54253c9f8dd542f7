#pragma once

#include <string>

namespace korvane::winui {

// How the windows show the routines' 8-bit text, one rule for every control, box and message:
// as UTF-8 where the bytes are valid UTF-8 (an archive's entry names, a catalogue saved so),
// else in the ANSI code page, in which the routines keep paths and the system's messages.
std::wstring shownText(const std::string& bytes);

} // namespace korvane::winui
