#include "ui/unit2.h"

#include "ui/controls.h"
#include "ui/pictures.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>

namespace korvane::ui {

namespace {

const char* const kCaption = "About";
const char* const kTitleText = "Korvane for GP2X v0.1c RC2";
const char* const kNoticeText = "Freeware. Use at your own risk.";
const char* const kAddressText = "korvane.example \u00b7 dl.korvane.example";
const char* const kCloseText = "Close";

constexpr int kClientWidth = 254;
constexpr int kClientHeight = 224;
constexpr int kLabelHeight = 13;

QFont windowFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

TBevel* makeBevel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* bevel = new TBevel(parent);
    bevel->setObjectName(QLatin1String(name));
    bevel->setGeometry(geometry);
    return bevel;
}

QLabel* makeLabel(QWidget* parent, const char* name, int left, int top, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    const QFontMetrics metrics(label->font());
    label->setGeometry(left, top, metrics.horizontalAdvance(text), kLabelHeight);
    return label;
}

} // namespace

// A dialog with a title and no button hints: the form window managers go by for a window
// without caption buttons (a tool window is only a utility window to them). Some, as Openbox,
// draw their buttons all the same; changeEvent makes minimising harmless.
TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QLatin1String(kCaption));
    setWindowIcon(QIcon(QPixmap::fromImage(mainIcon())));
    setModal(true);
    setFont(windowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);

    // Created in painting order: later siblings draw over earlier ones.
    makeBevel(this, "Bevel1", QRect(8, 8, 241, 209));

    // A speed button rather than a push button: never the dialog's default, never focused.
    auto* close = new TSpeedButton(this);
    close->setObjectName(QStringLiteral("SpeedButton1"));
    close->setText(QLatin1String(kCloseText));
    close->setGeometry(16, 176, 225, 33);
    connect(close, &TSpeedButton::clicked, this, &TForm2::SpeedButton1Click);

    makeBevel(this, "Bevel2", QRect(16, 16, 225, 153));

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(40, 112, 177, 41);
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QImage logo = aboutLogo();
    image->setPixmap(
        QPixmap::fromImage(withTransparentColour(logo, logo.pixel(0, logo.height() - 1))));

    makeLabel(this, "Label1", 40, 24, QString::fromUtf8(kTitleText));
    makeLabel(this, "Label2", 40, 48, QString::fromUtf8(kNoticeText));
    makeLabel(this, "Label3", 24, 64, QString::fromUtf8(kAddressText));
}

void TForm2::SpeedButton1Click() {
    reject();
}

void TForm2::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        isVisible()) {
        // Restored first: a window hidden while minimised would come back minimised.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        SpeedButton1Click();
    }
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // The window has no key of its own: Esc and Enter are swallowed rather than closing it.
    event->accept();
}

void TForm2::showEvent(QShowEvent* event) {
    // QDialog would centre over the parent on every showing; only the first one is centred.
    if (!m_placed && !event->spontaneous()) {
        QScreen* screen =
            parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        m_placed = true;
    }
    QWidget::showEvent(event);
}

} // namespace korvane::ui
