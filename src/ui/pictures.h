#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace korvane::ui {

// Every picture is drawn for 32 x 32 pixels (the logo for 175 x 37) at 96 dots per inch, and
// as larger masters for screens of more: the same drawing at that size, crisp where a picture
// stretched after drawing would blur.

// MAINICON: size x size (32 at 96 dpi), 24-bit colour with a 1-bit mask (alpha only 0 or 255),
// as an icon resource stores it: a handheld game console with a coloured screen.
QImage mainIcon(int size = 32);
// The sizes the icon file holds.
inline constexpr int kIconSizes[] = {16, 32, 48, 256};
QList<QImage> mainIcons();

// The picture of SpeedButton<n>, n = 1..4, size x size (32 at 96 dpi), 24-bit on a black
// background that the button does not draw. Any other n gives an empty image.
QImage speedButtonGlyph(int n, int size = 32);

// The About window's logo, 175 x 37 at 100 %, 24-bit; its bottom-left pixel's colour marks the
// pixels that are not drawn.
QImage aboutLogo(int percent = 100);

// The screen scales the Windows resource holds masters for, in percent of 96 dots per inch.
inline constexpr int kPictureScales[] = {100, 125, 150, 175, 200};
// A size at a scale, rounded to the nearest pixel.
int scaledSize(int size, int percent);
// The checked-in file of a picture at a scale: NAME.bmp at 100 %, NAME_PERCENT.bmp above.
QString pictureFileName(const QString& name, int percent);

// A Windows icon file holding the pictures: 24-bit colour and a 1-bit mask from the alpha, and
// the ones of 256 pixels as PNG images.
QByteArray iconFile(const QList<QImage>& icons);

// A Windows bitmap file of the picture: 24-bit colour, rows bottom-up, no colour table.
QByteArray bitmapFile(const QImage& picture);

// The image with every pixel of the given colour made fully transparent.
QImage withTransparentColour(const QImage& image, QRgb transparent);

} // namespace korvane::ui
