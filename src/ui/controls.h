#pragma once

#include "support/bar_setting.h"

#include <QAbstractButton>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace korvane::ui {

// A push button with a raised frame that never takes the focus and acts on a left click only.
// Its picture stands left of the caption, both centred together with 4 pixels between them.
class TSpeedButton : public QAbstractButton {
    Q_OBJECT

public:
    // The picture drawn for a size in device pixels (32 at a pixel ratio of 1).
    using Picture = std::function<QImage(int size)>;

    explicit TSpeedButton(QWidget* parent = nullptr);

    // The picture's black background is not drawn. It is 32 pixels square in the layout, and
    // drawn for the screen's pixel ratio, so it stays crisp on a scaled screen.
    void setGlyph(Picture glyph);
    // As painted last, at its pixel ratio; at first for the ratio of the screen.
    const QPixmap& glyph() const { return m_glyph; }

    static constexpr int kGlyphSpacing = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawGlyphFor(qreal ratio);

    Picture m_picture;
    QPixmap m_glyph;
};

// A lowered box frame: the shadow colour above and left, the highlight below and right.
// It draws nothing inside, so controls it frames show whatever their stacking.
class TBevel : public QWidget {
    Q_OBJECT

public:
    explicit TBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The progress bar. It takes the routines' 64-bit range and position and computes with an int
// range scaled from them. It repaints by the rule both windows share (barRepaint): only when
// the filled length it draws changes, and only the strip between the old and the new end; at
// once when kBarInterval has passed since it was last drawn or the fill reaches an end, else
// from a timer when that time is up, which the busy pump or the event loop runs. A transfer of
// any size costs a few small repaints.
class TProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit TProgressBar(QWidget* parent = nullptr);

    std::int64_t maximum() const { return m_maximum; }
    std::int64_t position() const { return m_position; }
    // The minimum is always 0.
    void setMaximum(std::int64_t maximum);
    void setPosition(std::int64_t position);

    // The filled length in pixels as it is drawn now.
    int filledLength() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void redrawIfChanged();
    void redrawNow();
    QRect fillArea() const;

    std::int64_t m_maximum = 100;
    std::int64_t m_position = 0;
    int m_drawnLength = 0;
    QElapsedTimer m_sinceDrawn;
    QBasicTimer m_heldBack; // runs while a change waits to be drawn
};

} // namespace korvane::ui
