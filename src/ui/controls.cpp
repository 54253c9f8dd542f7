/*
 * Paints the three custom controls. The speed button draws its glyph at 32 pixels times the device
 * pixel ratio, without the black background. It centres the glyph and the caption together. The
 * bevel draws a four-line sunken frame and lets clicks pass through it. The progress bar keeps a
 * 64-bit range and position, and asks barRepaint whether to paint now, later from m_heldBack, or
 * not at all. It repaints only the strip between the last drawn end and the new one. paintEvent
 * records what was drawn and when.
 */
#include "ui/controls.h"

#include "ui/pictures.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimerEvent>
#include <qdrawutil.h>

#include <algorithm>

namespace korvane::ui {

TSpeedButton::TSpeedButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::setGlyph(Picture glyph) {
    m_picture = std::move(glyph);
    drawGlyphFor(devicePixelRatioF());
    update();
}

void TSpeedButton::drawGlyphFor(qreal ratio) {
    // At a ratio of 1.5 the picture is requested at 48 device pixels. Giving the pixmap the ratio
    // 1.5 keeps it 32 layout pixels wide.
    const QImage picture = m_picture ? m_picture(qRound(32 * ratio)) : QImage();
    m_glyph = picture.isNull() ? QPixmap()
                               : QPixmap::fromImage(withTransparentColour(picture, qRgb(0, 0, 0)));
    m_glyph.setDevicePixelRatio(ratio);
}

void TSpeedButton::paintEvent(QPaintEvent*) {
    // The ratio changes when the window moves to a screen with another scale, so the glyph is
    // drawn again before painting.
    if (m_picture && m_glyph.devicePixelRatio() != devicePixelRatioF())
        drawGlyphFor(devicePixelRatioF());
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    painter.drawPrimitive(QStyle::PE_PanelButtonCommand, option);

    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text());
    const QSize glyphSize =
        m_glyph.isNull() ? QSize(0, 0) : m_glyph.deviceIndependentSize().toSize();
    const int glyphWidth = glyphSize.width();
    const int gap = glyphWidth > 0 && !text().isEmpty() ? kGlyphSpacing : 0;
    // A pressed button shifts its content by a pixel, as a raised frame pushed in does.
    const int shift = isDown() ? 1 : 0;
    // For example, a width of 100, a glyph of 32, a gap of 4 and text of 40 give x = (100 - 76) /
    // 2 = 12. The glyph starts at 12 and the text at 48.
    int x = (width() - (glyphWidth + gap + textWidth)) / 2 + shift;
    if (glyphWidth > 0) {
        painter.drawPixmap(x, (height() - glyphSize.height()) / 2 + shift, m_glyph);
        x += glyphWidth + gap;
    }
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(QRect(x, shift, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
    // Clicks go to the controls the bevel frames or lies over.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void TBevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int right = width() - 1;
    const int bottom = height() - 1;
    // Because the Light lines are drawn after the Dark ones, they take the top-right and
    // bottom-left corner pixels.
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, right, 0);
    painter.drawLine(0, 0, 0, bottom);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(right, 0, right, bottom);
    painter.drawLine(0, bottom, right, bottom);
}

TProgressBar::TProgressBar(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TProgressBar::setMaximum(std::int64_t maximum) {
    if (maximum == m_maximum)
        return; // the handler sets the same range with every report
    m_maximum = maximum;
    redrawIfChanged();
}

void TProgressBar::setPosition(std::int64_t position) {
    if (position == m_position)
        return;
    m_position = position;
    redrawIfChanged();
}

QRect TProgressBar::fillArea() const {
    // Inside a one-pixel sunken frame and a one-pixel gap.
    return rect().adjusted(2, 2, -2, -2);
}

int TProgressBar::filledLength() const {
    return korvane::filledLength(fillArea().width(), barSetting(m_maximum, m_position));
}

void TProgressBar::redrawIfChanged() {
    // Called from inside a transfer, where no event loop runs: paint now, or from the timer.
    if (!isVisible())
        return;
    // If nothing has been drawn yet, a full interval counts as passed, so the first change can be
    // drawn at once.
    const std::uint64_t since =
        m_sinceDrawn.isValid() ? static_cast<std::uint64_t>(m_sinceDrawn.elapsed()) : kBarInterval;
    switch (
        barRepaint(m_drawnLength, barSetting(m_maximum, m_position), fillArea().width(), since)) {
    case BarRepaint::none:
        break;
    case BarRepaint::now:
        redrawNow();
        break;
    case BarRepaint::later:
        // A timer already running is left as it is, so a burst of changes does not keep pushing
        // the redraw back.
        if (!m_heldBack.isActive())
            m_heldBack.start(static_cast<int>(kBarInterval - since), Qt::PreciseTimer, this);
        break;
    }
}

void TProgressBar::redrawNow() {
    // Stopped first, so a pending timer does not repaint the same state a second time.
    m_heldBack.stop();
    const int length = filledLength();
    if (length == m_drawnLength)
        return;
    const QRect area = fillArea();
    const int from = std::min(length, m_drawnLength);
    const int to = std::max(length, m_drawnLength);
    // Only the strip that changed is repainted. A drawn length of 40 and a new one of 55 repaint
    // 15 pixels from left + 40. A shrink from 55 to 40 repaints the same strip.
    repaint(area.left() + from, area.top(), to - from, area.height());
}

void TProgressBar::timerEvent(QTimerEvent* event) {
    // Other timers go to the base class.
    if (event->timerId() == m_heldBack.timerId())
        redrawNow();
    else
        QWidget::timerEvent(event);
}

// Drawn by hand rather than by the style: a styled bar costs about 0.2 ms a paint, which a
// transfer's few hundred repaints turn into a noticeable share of a fast download.
void TProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    qDrawShadePanel(&painter, rect(), colours, true, 1, &colours.brush(QPalette::Base));
    const QRect area = fillArea();
    const int length = filledLength();
    painter.fillRect(area.left(), area.top(), length, area.height(),
                     colours.brush(QPalette::Highlight));
    // Recorded here, so that any paint, including one Qt asks for itself, updates the drawn length
    // and the time since drawing.
    m_drawnLength = length;
    m_sinceDrawn.start();
}

} // namespace korvane::ui
