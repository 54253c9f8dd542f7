#pragma once

namespace korvane {

// A C0 control byte or DEL: inside a header line it could end the line early, and in a name
// it is never what the writer meant.
inline bool isControlByte(unsigned char c) {
    return c < 32 || c == 127;
}

} // namespace korvane
