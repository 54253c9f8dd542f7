/*
 * Escapes the bytes of a text that could drive a terminal as "\x" hexadecimal pairs.
 * escapeControls makes one pass: ASCII bytes are judged one at a time, and a byte from 0x80 up
 * asks multiByteSequence whether valid UTF-8 starts there, so U+0080-U+009F is caught whole in its
 * encoded form.
 */
#include "support/control_text.h"

#include "support/control_byte.h"

namespace korvane {

namespace {

// Past the end counts as out of range, so a sequence cut short by the text's end is no valid
// sequence.
bool inRange(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
    if (at >= text.size())
        return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= low && c <= high;
}

// The length of the valid UTF-8 sequence at text[at] of two bytes or more (no overlong form,
// no surrogate, nothing past U+10FFFF); 0 when none starts there.
std::size_t multiByteSequence(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The range the second byte must fall in, by the lead byte.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    std::size_t length = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After E0, a second byte from A0 keeps out overlong forms; after ED, one up to 9F keeps
        // out surrogates.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // F0 needs 90 or more (overlong otherwise), F4 at most 8F (past U+10FFFF otherwise).
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (!inRange(text, at + 1, low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!inRange(text, at + i, 0x80, 0xbf))
            return 0;
    }
    return length;
}

void appendEscaped(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
}

} // namespace

std::string escapeControls(std::string_view text, LineBreaks lineBreaks, RawC1 rawC1) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            const bool lineBreak =
                lineBreaks == LineBreaks::kept &&
                (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
            if (isControlByte(c) && !lineBreak)
                appendEscaped(out, text.substr(i, 1));
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = multiByteSequence(text, i);
        // An invalid byte moves on by one, so the bytes after it are judged afresh: a lone 0x85
        // becomes "\x85" unless rawC1 is kept, while a lone 0xA0 always stays.
        const std::string_view piece = text.substr(i, length == 0 ? 1 : length);
        const bool c1InUtf8 = c == 0xc2 && length == 2 && inRange(text, i + 1, 0x80, 0x9f);
        const bool rawC1Byte = length == 0 && c <= 0x9f && rawC1 == RawC1::escaped;
        if (c1InUtf8 || rawC1Byte)
            appendEscaped(out, piece);
        else
            out += piece;
        i += piece.size();
    }
    return out;
}

} // namespace korvane
