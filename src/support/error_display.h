#pragma once

#include <exception>
#include <string>

namespace korvane {

// The text the application's error display shows for an error message: a "." is appended
// when the last character's code is above that of ".".
std::string errorDisplayText(const std::string& message);

// The class of an exception as the box that ends the program names it: demangled where the
// compiler tells how.
std::string exceptionClassName(const std::exception& error);

} // namespace korvane
