#pragma once

#include <QByteArray>
#include <QImage>

namespace korvane::ui {

// MAINICON: 32 x 32, 24-bit colour with a 1-bit mask (alpha only 0 or 255), as an icon resource
// stores it: a handheld game console with a coloured screen.
QImage mainIcon();

// The 32 x 32 picture of SpeedButton<n>, n = 1..4, 24-bit on a black background that the button
// does not draw. Any other n gives an empty image.
QImage speedButtonGlyph(int n);

// The About window's logo, 175 x 37, 24-bit; its bottom-left pixel's colour marks the pixels
// that are not drawn.
QImage aboutLogo();

// A Windows icon file holding one picture: 24-bit colour and a 1-bit mask from the alpha.
QByteArray iconFile(const QImage& icon);

// A Windows bitmap file of the picture: 24-bit colour, rows bottom-up, no colour table.
QByteArray bitmapFile(const QImage& picture);

// The image with every pixel of the given colour made fully transparent.
QImage withTransparentColour(const QImage& image, QRgb transparent);

} // namespace korvane::ui
