/*
 * Turns 8-bit text into a QString: the whole input is first decoded as UTF-8, and only if that
 * reports an error is each byte mapped alone, 0x80..0x9F through the table and all others to the
 * same code point.
 */
#include "ui/text.h"

#include <QStringDecoder>

namespace korvane::ui {
namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned codes stay C1 controls, as Windows maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QString decodeText(const std::string& bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // A single invalid byte discards the whole UTF-8 result: "a\x80" becomes U+0061 followed by
    // table entry 0.
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        text.append(code >= 0x80 && code < 0xA0 ? QChar(kCp1252High[code - 0x80]) : QChar(code));
    }
    return text;
}

} // namespace korvane::ui
