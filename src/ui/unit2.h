#pragma once

#include <QDialog>

class QEvent;
class QKeyEvent;
class QShowEvent;

namespace korvane::ui {

// The About window. Closing only hides it; it is centred on its first showing and comes back
// where it was left after that. Given the main window as parent, it is a dialog transient for
// it; it asks for no caption buttons, and where a window manager still offers to minimise it,
// minimising closes it as "Close" does, so the main window is never left blocked behind a
// window that is not on screen.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SpeedButton1Click();

    bool m_placed = false;
};

} // namespace korvane::ui
