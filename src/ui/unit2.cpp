#include "ui/unit2.h"

#include "ui/classic.h"
#include "ui/controls.h"
#include "ui/pictures.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>

namespace korvane::ui {
namespace {

constexpr FormDescription kForm2{"Form2", "About", {254, 224}};

// The logo with the colour of its bottom-left pixel left undrawn, drawn for the pixel ratio.
QPixmap logoPicture(qreal ratio) {
    const QImage logo = aboutLogo(qRound(ratio * 100));
    QPixmap picture =
        QPixmap::fromImage(withTransparentColour(logo, logo.pixel(0, logo.height() - 1)));
    picture.setDevicePixelRatio(ratio);
    return picture;
}

} // namespace

// A dialog with a title and no button hints: the form window managers go by for a window
// without caption buttons (a tool window is only a utility window to them). Some, as Openbox,
// draw their buttons all the same; changeEvent makes minimising harmless.
TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setUpForm(*this, kForm2);
    setModal(true);
    setSizeGripEnabled(false);

    // Created in painting order: later siblings draw over earlier ones.
    makeBevel(this, "Bevel1", QRect(8, 8, 241, 209));
    // A speed button rather than a push button: never the dialog's default, never focused.
    auto* close = makeSpeedButton(this, "SpeedButton1", QRect(16, 176, 225, 33), "Close");
    connect(close, &TSpeedButton::clicked, this, &TForm2::SpeedButton1Click);
    makeBevel(this, "Bevel2", QRect(16, 16, 225, 153));

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(40, 112, 177, 41);
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setPixmap(logoPicture(devicePixelRatioF()));

    makeLabel(this, "Label1", {40, 24}, "Korvane for GP2X v0.1c RC2");
    makeLabel(this, "Label2", {40, 48}, "Freeware. Use at your own risk.");
    makeLabel(this, "Label3", {24, 64}, "korvane.example \u00b7 dl.korvane.example");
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
        centreOnScreen(*this, parentWidget() ? parentWidget()->screen()
                                             : QGuiApplication::primaryScreen());
        m_placed = true;
    }
    QWidget::showEvent(event);
}

} // namespace korvane::ui
