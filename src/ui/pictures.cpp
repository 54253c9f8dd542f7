#include "ui/pictures.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtEndian>

namespace korvane::ui {

namespace {

constexpr int kGlyphSize = 32;

QImage blankGlyph(int size) {
    QImage image(size, size, QImage::Format_RGB888);
    image.fill(Qt::black);
    return image;
}

// The pictures are drawn on a 32-pixel grid; a larger master is the same drawing scaled.
void scaleTo(QPainter& p, int size) {
    if (size != kGlyphSize)
        p.scale(size / double(kGlyphSize), size / double(kGlyphSize));
}

// Outlines are a very dark colour, never pure black: black is the background the buttons drop.
const QColor kInk(24, 24, 32);

void drawTextLines(QPainter& p, int left, int top, int right, int rows, int step,
                   const QColor& colour) {
    p.setPen(colour);
    for (int i = 0; i < rows; ++i) {
        const int y = top + i * step;
        // Ragged line ends read as text rather than as a ruled form.
        const int end = right - ((i * 5) % 7);
        p.drawLine(left, y, end, y);
    }
}

// A tilted sheet of paper with lines of text.
QImage drawUpdateSheet(int size) {
    QImage image = blankGlyph(size);
    QPainter p(&image);
    scaleTo(p, size);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(16, 16);
    p.rotate(-18);
    p.translate(-16, -16);
    const QRectF sheet(7.5, 3.5, 18, 25);
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(250, 250, 244));
    p.drawRect(sheet);
    p.setPen(QPen(QColor(200, 200, 190), 1));
    p.drawLine(QPointF(24.5, 5), QPointF(24.5, 27.5));
    p.drawLine(QPointF(9, 27.5), QPointF(24.5, 27.5));
    p.setRenderHint(QPainter::Antialiasing, false);
    drawTextLines(p, 10, 7, 22, 2, 3, QColor(30, 60, 170));
    drawTextLines(p, 10, 14, 22, 4, 3, QColor(90, 90, 100));
    return image;
}

// A closed cardboard box, seen from above and to the left.
QImage drawClosedBox(int size) {
    QImage image = blankGlyph(size);
    QPainter p(&image);
    scaleTo(p, size);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor outline(70, 42, 14);
    p.setPen(QPen(outline, 1));
    const QPolygonF top({{3.5, 10.5}, {16.5, 4.5}, {28.5, 9.5}, {15.5, 15.5}});
    const QPolygonF front({{3.5, 10.5}, {15.5, 15.5}, {15.5, 28.5}, {3.5, 22.5}});
    const QPolygonF side({{15.5, 15.5}, {28.5, 9.5}, {28.5, 22.5}, {15.5, 28.5}});
    p.setBrush(QColor(226, 178, 108));
    p.drawPolygon(top);
    p.setBrush(QColor(196, 136, 62));
    p.drawPolygon(front);
    p.setBrush(QColor(158, 104, 44));
    p.drawPolygon(side);
    // The tape over the seam of the lid and down the front.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(244, 222, 170));
    p.drawPolygon(QPolygonF({{8.5, 8.4}, {11.0, 7.2}, {23.5, 12.0}, {21.0, 13.2}}));
    p.drawPolygon(QPolygonF({{21.0, 13.2}, {23.5, 12.0}, {23.5, 17.0}, {21.0, 18.2}}));
    p.setPen(QPen(QColor(120, 80, 30), 1));
    p.drawLine(QPointF(5.5, 21), QPointF(13.5, 24.5));
    return image;
}

// A sheet of paper with lines of text and a pencil lying across it.
QImage drawSheetAndPencil(int size) {
    QImage image = blankGlyph(size);
    QPainter p(&image);
    scaleTo(p, size);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The sheet with a folded corner.
    const QPolygon sheet({{5, 2}, {20, 2}, {25, 7}, {25, 29}, {5, 29}});
    p.setPen(kInk);
    p.setBrush(QColor(252, 252, 248));
    p.drawPolygon(sheet);
    p.setBrush(QColor(210, 210, 200));
    p.drawPolygon(QPolygon({{20, 2}, {20, 7}, {25, 7}}));
    drawTextLines(p, 8, 6, 17, 1, 3, QColor(30, 60, 170));
    drawTextLines(p, 8, 10, 22, 6, 3, QColor(90, 90, 100));
    // The pencil, from its rubber at the top right to its point at the bottom left.
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(21, 20);
    p.rotate(45);
    p.setPen(QPen(QColor(60, 40, 10), 1));
    p.setBrush(QColor(240, 196, 40));
    p.drawRect(QRectF(-2.5, -11.5, 5, 15));
    p.setBrush(QColor(236, 130, 150));
    p.drawRect(QRectF(-2.5, -14.5, 5, 3));
    p.setBrush(QColor(190, 190, 200));
    p.drawRect(QRectF(-2.5, -11.5, 5, 1.5));
    p.setBrush(QColor(236, 200, 150));
    p.drawPolygon(QPolygonF({{-2.5, 3.5}, {2.5, 3.5}, {0, 9}}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 50, 60));
    p.drawPolygon(QPolygonF({{-0.9, 7}, {0.9, 7}, {0, 9}}));
    p.setPen(QPen(QColor(200, 150, 20), 1));
    p.drawLine(QPointF(0, -10), QPointF(0, 3));
    return image;
}

// An open folder holding a sheet of paper.
QImage drawOpenFolder(int size) {
    QImage image = blankGlyph(size);
    QPainter p(&image);
    scaleTo(p, size);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor outline(110, 80, 10);
    // The back of the folder with its tab.
    p.setPen(outline);
    p.setBrush(QColor(214, 164, 30));
    p.drawPolygon(QPolygon({{2, 7}, {10, 7}, {12, 9}, {24, 9}, {24, 27}, {2, 27}}));
    // The sheet standing in it.
    p.setPen(kInk);
    p.setBrush(QColor(252, 252, 248));
    p.drawRect(6, 4, 16, 17);
    drawTextLines(p, 9, 7, 19, 4, 3, QColor(90, 90, 100));
    // The front flap, opened towards the viewer.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(outline, 1));
    QLinearGradient flap(0, 14, 0, 28);
    flap.setColorAt(0, QColor(255, 226, 120));
    flap.setColorAt(1, QColor(236, 186, 50));
    p.setBrush(flap);
    p.drawPolygon(QPolygonF({{7.5, 14.5}, {30.5, 14.5}, {24.5, 27.5}, {2.5, 27.5}}));
    return image;
}

// The console's body: a wide handheld with rounded grips.
void drawConsoleBody(QPainter& p) {
    QPainterPath body;
    body.addRoundedRect(QRectF(0.5, 8.5, 31, 16), 7, 7);
    QLinearGradient metal(0, 8, 0, 25);
    metal.setColorAt(0, QColor(222, 224, 232));
    metal.setColorAt(0.5, QColor(168, 172, 184));
    metal.setColorAt(1, QColor(104, 108, 122));
    p.setPen(QPen(QColor(40, 42, 52), 1));
    p.setBrush(metal);
    p.drawPath(body);
}

// The console's screen: sky, sun, hills.
void drawConsoleScreen(QPainter& p) {
    const QRect bezel(9, 10, 14, 12);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 32, 40));
    p.drawRect(bezel);
    const QRect screen(10, 11, 12, 10);
    QLinearGradient sky(0, 11, 0, 21);
    sky.setColorAt(0, QColor(40, 110, 240));
    sky.setColorAt(1, QColor(140, 200, 255));
    p.setBrush(sky);
    p.drawRect(screen);
    p.setBrush(QColor(255, 220, 40));
    p.drawRect(18, 12, 2, 2);
    p.setBrush(QColor(40, 180, 60));
    p.drawRect(10, 18, 12, 3);
    p.drawRect(12, 17, 4, 1);
    p.setBrush(QColor(220, 40, 40));
    p.drawRect(13, 15, 2, 2);
}

// The stick on the left, four buttons on the right, start and select below the screen.
void drawConsoleKeys(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 30, 36), 1));
    p.setBrush(QColor(70, 72, 84));
    p.drawEllipse(QPointF(4.5, 15.5), 2.6, 2.6);
    p.setBrush(QColor(150, 150, 160));
    p.drawEllipse(QPointF(4.5, 15.5), 1.2, 1.2);
    const QColor keys[] = {QColor(230, 50, 50), QColor(40, 170, 70), QColor(50, 90, 230),
                           QColor(240, 200, 30)};
    const QPointF where[] = {{27.5, 13}, {29.5, 15.5}, {27.5, 18}, {25.5, 15.5}};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        p.setBrush(keys[i]);
        p.drawEllipse(where[i], 1.2, 1.2);
    }
    p.setBrush(QColor(60, 62, 72));
    p.drawRect(QRectF(12, 22.4, 3, 1.2));
    p.drawRect(QRectF(17, 22.4, 3, 1.2));
}

// An icon's mask has one bit: every pixel is either drawn in full or not at all.
void keepOneBitMask(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            const int a = qAlpha(c);
            if (a < 128)
                line[x] = qRgba(0, 0, 0, 0);
            else
                line[x] = qRgb(qRed(c) * 255 / a, qGreen(c) * 255 / a, qBlue(c) * 255 / a);
        }
    }
}

constexpr int kLogoWidth = 175;
constexpr int kLogoHeight = 37;
// Fuchsia marks the logo's transparent pixels; nothing in the logo itself uses it.
const QColor kLogoKey(255, 0, 255);
constexpr int kLogoTextLeft = 42;

// The logo's plate: square pixels at its rim, so no rim pixel is blended with the key colour.
void drawLogoPlate(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient plate(0, 0, 0, kLogoHeight);
    plate.setColorAt(0, QColor(46, 84, 160));
    plate.setColorAt(0.55, QColor(20, 40, 96));
    plate.setColorAt(1, QColor(10, 20, 56));
    p.setPen(QColor(8, 14, 40));
    p.setBrush(plate);
    QPolygon rim;
    const int r = 4;
    const int right = kLogoWidth - 1;
    const int bottom = kLogoHeight - 1;
    rim << QPoint(r, 0) << QPoint(right - r, 0) << QPoint(right, r) << QPoint(right, bottom - r)
        << QPoint(right - r, bottom) << QPoint(r, bottom) << QPoint(0, bottom - r) << QPoint(0, r);
    p.drawPolygon(rim);
}

// The program's name on the logo, with a drop shadow and a warm gradient.
void drawLogoName(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont name("DejaVu Sans");
    name.setStyleHint(QFont::SansSerif);
    name.setBold(true);
    name.setPixelSize(21);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    QPainterPath text;
    text.addText(QPointF(kLogoTextLeft, 22), name, QStringLiteral("KORVANE"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(4, 8, 24));
    p.drawPath(text.translated(1.5, 1.5));
    QLinearGradient warm(0, 6, 0, 24);
    warm.setColorAt(0, QColor(255, 246, 200));
    warm.setColorAt(1, QColor(255, 170, 40));
    p.setBrush(warm);
    p.drawPath(text);
}

// The line under the name: whatever sans font the machine has, shrunk until it fits the plate.
void drawLogoTagline(QPainter& p) {
    const QString tagline = QStringLiteral("emulator packages for GP2X");
    QFont small("DejaVu Sans");
    small.setStyleHint(QFont::SansSerif);
    const QRect line(kLogoTextLeft, 24, kLogoWidth - kLogoTextLeft - 6, 11);
    // Measured on a picture of 96 dpi, not on the screen, which Qt may scale.
    QImage unscaled(1, 1, QImage::Format_RGB888);
    for (int size = 10; size > 6; --size) {
        small.setPixelSize(size);
        if (QFontMetrics(small, &unscaled).horizontalAdvance(tagline) <= line.width())
            break;
    }
    p.setFont(small);
    p.setPen(QColor(150, 200, 255));
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, tagline);
}

void put16(QByteArray& out, int value) {
    const quint16 le = qToLittleEndian(static_cast<quint16>(value));
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& out, qint64 value) {
    const quint32 le = qToLittleEndian(static_cast<quint32>(value));
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// The bytes of a 24-bit row, padded to whole 32-bit words.
int colourRowSize(int width) {
    return (width * 3 + 3) / 4 * 4;
}

// BITMAPINFOHEADER for 24-bit rows without compression or a colour table.
void putInfoHeader(QByteArray& out, int width, int height, int imageSize, int pixelsPerMetre) {
    put32(out, 40);
    put32(out, width);
    put32(out, height);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, imageSize);
    put32(out, pixelsPerMetre);
    put32(out, pixelsPerMetre);
    put32(out, 0);
    put32(out, 0);
}

// The picture's rows bottom-up as blue, green, red; a pixel not drawn (alpha below half) is
// black.
void putColourRows(QByteArray& out, const QImage& image) {
    const int size = colourRowSize(image.width());
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(size, '\0');
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) >= 128) {
                row[x * 3] = static_cast<char>(qBlue(line[x]));
                row[x * 3 + 1] = static_cast<char>(qGreen(line[x]));
                row[x * 3 + 2] = static_cast<char>(qRed(line[x]));
            }
        }
        out.append(row);
    }
}

// An icon's mask rows bottom-up: a set bit leaves the screen as it is.
void putMaskRows(QByteArray& out, const QImage& image, int rowSize) {
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(rowSize, '\0');
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) < 128)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
}

} // namespace

QImage mainIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        scaleTo(p, size);
        p.setRenderHint(QPainter::Antialiasing);
        drawConsoleBody(p);
        drawConsoleScreen(p);
        drawConsoleKeys(p);
    }
    keepOneBitMask(image);
    return image;
}

QImage speedButtonGlyph(int n, int size) {
    switch (n) {
    case 1:
        return drawClosedBox(size);
    case 2:
        return drawUpdateSheet(size);
    case 3:
        return drawSheetAndPencil(size);
    case 4:
        return drawOpenFolder(size);
    default:
        return {};
    }
}

int scaledSize(int size, int percent) {
    return (size * percent + 50) / 100;
}

QString pictureFileName(const QString& name, int percent) {
    return percent == 100 ? name + ".bmp" : QStringLiteral("%1_%2.bmp").arg(name).arg(percent);
}

QImage aboutLogo(int percent) {
    QImage image(scaledSize(kLogoWidth, percent), scaledSize(kLogoHeight, percent),
                 QImage::Format_RGB888);
    image.fill(kLogoKey);
    QPainter p(&image);
    p.scale(image.width() / double(kLogoWidth), image.height() / double(kLogoHeight));
    drawLogoPlate(p);
    // The console drawn small at the left end, from its own master.
    const QTransform logoScale = p.transform();
    p.resetTransform();
    p.drawImage(logoScale.map(QPoint(3, 2)), mainIcon(scaledSize(kGlyphSize, percent)));
    p.setTransform(logoScale);
    drawLogoName(p);
    drawLogoTagline(p);
    return image;
}

QByteArray iconFile(const QList<QImage>& icons) {
    // Each picture's data: 24-bit colour and a 1-bit mask, or from 256 pixels a PNG image, as
    // icon files have held them since Windows Vista.
    QList<QByteArray> pictures;
    for (const QImage& icon : icons) {
        const QImage image = icon.convertToFormat(QImage::Format_ARGB32);
        QByteArray data;
        if (image.width() >= 256) {
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        } else {
            const int maskRow = ((image.width() + 31) / 32) * 4;
            const int imageSize =
                colourRowSize(image.width()) * image.height() + maskRow * image.height();
            // The bitmap header counts the colour rows and the mask rows together.
            putInfoHeader(data, image.width(), image.height() * 2, imageSize, 0);
            putColourRows(data, image);
            putMaskRows(data, image, maskRow);
        }
        pictures.append(data);
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<int>(icons.size()));
    qint64 offset = 6 + 16 * icons.size();
    for (qsizetype i = 0; i < icons.size(); ++i) {
        // 256 is stored as 0.
        out.append(static_cast<char>(icons[i].width() & 0xff));
        out.append(static_cast<char>(icons[i].height() & 0xff));
        out.append('\0');
        out.append('\0');
        put16(out, 1);
        put16(out, 24);
        put32(out, pictures[i].size());
        put32(out, offset);
        offset += pictures[i].size();
    }
    for (const QByteArray& picture : pictures)
        out.append(picture);
    return out;
}

QList<QImage> mainIcons() {
    QList<QImage> icons;
    for (const int size : kIconSizes)
        icons.append(mainIcon(size));
    return icons;
}

QByteArray bitmapFile(const QImage& picture) {
    // Opaque: every pixel is drawn.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int imageSize = colourRowSize(image.width()) * image.height();
    const int headers = 14 + 40;

    QByteArray out;
    out.append("BM", 2);
    put32(out, headers + imageSize);
    put32(out, 0);
    put32(out, headers);
    // 96 dots per inch.
    putInfoHeader(out, image.width(), image.height(), imageSize, 3780);
    putColourRows(out, image);
    return out;
}

QImage withTransparentColour(const QImage& image, QRgb transparent) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = transparent | 0xff000000u;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if (line[x] == key)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return out;
}

} // namespace korvane::ui
