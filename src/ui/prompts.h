#pragma once

#include <QDialog>
#include <QString>

#include <exception>
#include <optional>

class QFileSystemModel;
class QKeyEvent;
class QPushButton;
class QShowEvent;
class QTreeView;

namespace korvane::ui {

// The application title: the caption of both boxes and the task-bar name.
inline constexpr const char* kApplicationTitle = "Korvane";

// The modal boxes and the folder browser. The application shows the real ones; tests answer
// them in advance, so no test waits on a modal window.
class Prompts {
public:
    virtual ~Prompts() = default;
    // The application's error display; text is the error's message as it is to be shown.
    virtual void showError(const QString& text) = 0;
    // The simple message box.
    virtual void showMessage(const QString& text) = 0;
    // The folder browser: the chosen folder's path, or nothing when cancelled.
    virtual std::optional<QString> browseForFolder(const QString& title) = 0;
};

// The real modal windows.
class ModalPrompts final : public Prompts {
public:
    void showError(const QString& text) override;
    void showMessage(const QString& text) override;
    std::optional<QString> browseForFolder(const QString& title) override;
};

// Shows an error that left a handler: its message by the full-stop rule, 8-bit text decoded.
void showException(Prompts& prompts, const std::exception& error);

// The simple message box: caption kApplicationTitle, no icon, the text wrapped at half the
// screen's width, one centred "OK" that answers Enter and Esc, centred on the screen.
// Ctrl+C copies caption, text and button caption.
class SimpleMessageBox : public QDialog {
    Q_OBJECT

public:
    explicit SimpleMessageBox(const QString& text, QWidget* parent = nullptr);

    static constexpr const char* kOkCaption = "OK";
    // What Ctrl+C puts on the clipboard.
    QString clipboardText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString m_text;
};

// A directories-only folder tree that opens at the top of the file system with nothing
// selected; "OK" is enabled only while a folder is selected. Root gives its separator, any
// other folder comes without a trailing one.
class FolderBrowser : public QDialog {
    Q_OBJECT

public:
    explicit FolderBrowser(const QString& title, QWidget* parent = nullptr);

    std::optional<QString> selectedFolder() const;
    QTreeView* tree() const { return m_tree; }
    QPushButton* okButton() const { return m_ok; }
    // Opens centred over that window, kept wholly on its screen's free area.
    void openOver(QWidget* window);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_over = nullptr;
    QFileSystemModel* m_model;
    QTreeView* m_tree;
    QPushButton* m_ok;
};

// Shows the box that ends the program when a window cannot be built ("Application Error",
// stop icon, one OK).
void showApplicationError(const std::exception& error);

} // namespace korvane::ui
