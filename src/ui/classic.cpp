/*
 * Builds the windows' classic look. A form gets its name, caption, icon, fixed size, font and
 * button-face background. Speed buttons, bevels and labels are created at fixed places under their
 * object names. The file also derives a 3D light colour from a button face and centres a window on
 * a screen.
 */
#include "ui/classic.h"

#include "ui/controls.h"
#include "ui/pictures.h"

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace korvane::ui {
namespace {

// "MS Sans Serif" 11 pixels high, or the nearest sans font where it is missing.
QFont classicFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif); // the nearest sans font where it is missing
    font.setPixelSize(11);
    return font;
}

} // namespace

QColor threeDLight(const QColor& buttonFace) {
    // Integer scaling by 227/240. A face channel of 240 gives 227, and 192 gives 181.
    auto scaled = [](int channel) { return channel * 227 / 240; };
    return QColor(scaled(buttonFace.red()), scaled(buttonFace.green()), scaled(buttonFace.blue()));
}

void setUpForm(QWidget& form, const FormDescription& description) {
    form.setObjectName(QLatin1String(description.name));
    form.setWindowTitle(QString::fromUtf8(description.caption));
    form.setWindowIcon(mainWindowIcon());
    form.setFixedSize(description.clientSize);
    // Set on the form so that the controls created in it inherit the font.
    form.setFont(classicFont());
    // With auto-fill, the Button role paints the face colour behind every control.
    form.setBackgroundRole(QPalette::Button);
    form.setAutoFillBackground(true);
}

QIcon mainWindowIcon() {
    QIcon icon;
    for (const QImage& picture : mainIcons())
        icon.addPixmap(QPixmap::fromImage(picture));
    return icon;
}

void centreOnScreen(QWidget& window, const QScreen* screen) {
    if (screen == nullptr)
        return;
    QRect frame = window.frameGeometry();
    // frameGeometry includes the window's decoration, so the whole frame is centred, not only the
    // client area.
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

TSpeedButton* makeSpeedButton(QWidget* parent, const char* name, const QRect& geometry,
                              const char* caption, int glyph) {
    auto* button = new TSpeedButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setText(QString::fromUtf8(caption));
    if (glyph != 0)
        button->setGlyph([glyph](int size) { return speedButtonGlyph(glyph, size); });
    return button;
}

TBevel* makeBevel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* bevel = new TBevel(parent);
    bevel->setObjectName(QLatin1String(name));
    bevel->setGeometry(geometry);
    return bevel;
}

QLabel* makeLabel(QWidget* parent, const char* name, QPoint topLeft, const char* text) {
    const QString caption = QString::fromUtf8(text);
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    // Plain text, so a caption containing tags is shown as written.
    label->setTextFormat(Qt::PlainText);
    // The width is measured once with the font in effect now. Text or a font set later does not
    // resize the label.
    label->setGeometry(
        QRect(topLeft, QSize(label->fontMetrics().horizontalAdvance(caption), kLineHeight)));
    return label;
}

} // namespace korvane::ui
