#pragma once

#include <QString>

#include <string>

namespace korvane::ui {

// The routines' 8-bit text for display: UTF-8 when it is valid UTF-8, else the program's own
// ANSI code page, Windows-1250 (its version record names code page 1250).
QString decodeText(const std::string& bytes);

} // namespace korvane::ui
