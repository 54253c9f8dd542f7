#pragma once

#include <QDialog>

class QKeyEvent;
class QShowEvent;

namespace korvane::ui {

// The About window. Closing only hides it; it is centred on its first showing and comes back
// where it was left after that.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SpeedButton1Click();

    bool m_placed = false;
};

} // namespace korvane::ui
