// What may reach a terminal: C0 and C1 controls escaped byte by byte, valid UTF-8 kept whole.
#include "support/control_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(EscapeControls, C0AndC1ControlsAreEscapedAndUtf8TextIsNot) {
    struct Row {
        const char* name;
        std::string text;
        std::string shown;
        std::string shownKeepingRawC1;
    };
    const Row rows[] = {
        {"ESC, BEL and DEL", "a\x1b]0;t\x07\x7f", "a\\x1b]0;t\\x07\\x7f", "a\\x1b]0;t\\x07\\x7f"},
        {"line breaks kept, a lone CR not", "a\nb\r\nc\rd", "a\nb\r\nc\\x0dd", "a\nb\r\nc\\x0dd"},
        {"8-bit CSI",
         "\x9b"
         "2J",
         "\\x9b2J",
         "\x9b"
         "2J"},
        {"U+009B in UTF-8",
         "\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m", "\\xc2\\x9b31m"},
        {"the ends of C1 in UTF-8, and U+00A0 after them", "\xc2\x80\xc2\x9f\xc2\xa0",
         "\\xc2\\x80\\xc2\\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
        // U+20AC and U+1F600 hold 0x82, 0x9F and 0x98 as continuation bytes.
        {"UTF-8 letters kept", "\xc5\xbb\xc3\xb3\xc5\x82w \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc5\xbb\xc3\xb3\xc5\x82w \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc5\xbb\xc3\xb3\xc5\x82w \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a sequence cut short", "\xe2\x82", "\xe2\\x82", "\xe2\x82"},
        {"an overlong form", "\xc0\x9b", "\xc0\\x9b", "\xc0\x9b"},
        {"a surrogate", "\xed\xa0\x80", "\xed\xa0\\x80", "\xed\xa0\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80", "\xf4\x90\x80\x80"},
        // Windows-1250 "Źródło": 0x8F is a letter there, and C1 to an 8-bit terminal.
        {"Windows-1250 text",
         "\x8fr\xf3"
         "d\xb3o",
         "\\x8fr\xf3"
         "d\xb3o",
         "\x8fr\xf3"
         "d\xb3o"},
        {"a lead byte before a C1 one", "\xc3\x9b\xc2", "\xc3\x9b\xc2", "\xc3\x9b\xc2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(escapeControls(row.text), row.shown);
        EXPECT_EQ(escapeControls(row.text, LineBreaks::kept, RawC1::kept), row.shownKeepingRawC1);
    }
    EXPECT_EQ(escapeControls("a\nb\r\n", LineBreaks::escaped), "a\\x0ab\\x0d\\x0a");
    // What it writes holds no control of its own: escaping again changes nothing.
    for (const Row& row : rows)
        EXPECT_EQ(escapeControls(row.shown), row.shown) << row.name;
}

} // namespace
} // namespace korvane
