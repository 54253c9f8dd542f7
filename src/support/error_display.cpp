#include "support/error_display.h"

namespace korvane {

std::string errorDisplayText(const std::string& message) {
    // Compared as unsigned bytes: an 8-bit letter at the end also gets its full stop.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

} // namespace korvane
