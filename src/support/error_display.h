#pragma once

#include <string>

namespace korvane {

// The text the application's error display shows for an error message: a "." is appended
// when the last character's code is above that of ".".
std::string errorDisplayText(const std::string& message);

} // namespace korvane
