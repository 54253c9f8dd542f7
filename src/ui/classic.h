#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

class QLabel;
class QScreen;
class QWidget;

namespace korvane::ui {

class TBevel;
class TSpeedButton;

// One line of the windows' font: a label's height, a check-list row and its check box.
inline constexpr int kLineHeight = 13;

// cl3DLight for a button face: darker as Windows' 227 is against its face of 240.
QColor threeDLight(const QColor& buttonFace);

// What sets a window apart from the other.
struct FormDescription {
    const char* name;
    const char* caption;
    QSize clientSize;
};

// A window as both are built: its object name, caption and MAINICON, a fixed client size, the
// classic font, and the button face behind every control.
void setUpForm(QWidget& form, const FormDescription& description);

// MAINICON at every size it is drawn for: the window system takes the one it needs.
QIcon mainWindowIcon();
// Moves the window so that its frame is centred in the screen's free area; no screen, no move.
void centreOnScreen(QWidget& window, const QScreen* screen);

// The designed controls, each under its object name at its place.
// glyph: the picture of SpeedButton<n> (pictures.h), none for 0.
TSpeedButton* makeSpeedButton(QWidget* parent, const char* name, const QRect& geometry,
                              const char* caption, int glyph = 0);
TBevel* makeBevel(QWidget* parent, const char* name, const QRect& geometry);
// A label sized to its text, one line high.
QLabel* makeLabel(QWidget* parent, const char* name, QPoint topLeft, const char* text);

} // namespace korvane::ui
