#pragma once

#include <QString>

#include <string>

namespace korvane::ui {

// The routines' 8-bit text for display: UTF-8 when it is valid UTF-8, else Windows-1252.
QString decodeText(const std::string& bytes);

} // namespace korvane::ui
