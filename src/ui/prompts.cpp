/*
 * Implements the real modal prompts behind the Prompts interface, and the two dialogs they use.
 * Error texts pass through errorDisplayText and then decodeText before they are shown. showMessage
 * builds a SimpleMessageBox whose label is measured up front, so the fixed-size layout fits the
 * window to it. browseForFolder runs a FolderBrowser, which must get its anchor window through
 * openOver before exec so that its showEvent can place it.
 */
#include "ui/prompts.h"

#include "support/error_display.h"
#include "ui/classic.h"
#include "ui/text.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane::ui {
namespace {

constexpr const char* kApplicationErrorCaption = "Application Error";

// The text of the box that ends the program when a window cannot be built.
QString applicationErrorText(const QString& className, const QString& module,
                             const QString& message) {
    // With class "Error", module "korvane.exe" and message "Disk full." this gives "Exception
    // Error in module korvane.exe.\nDisk full.".
    return "Exception " + className + " in module " + module + ".\n" + message;
}

} // namespace

void ModalPrompts::showError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
    box.exec();
}

void ModalPrompts::showMessage(const QString& text) {
    SimpleMessageBox box(text);
    box.exec();
}

std::optional<QString> ModalPrompts::browseForFolder(const QString& title) {
    // Owned by the application, not by a window: no parent. It opens over the window it was
    // opened from, wholly on that window's screen.
    FolderBrowser browser(title);
    // activeWindow can be null when none of the application's windows is active; m_over then stays
    // null and showEvent keeps the default placement.
    browser.openOver(QApplication::activeWindow());
    // Cancel, Esc and the close button all end without Accepted and give nothing.
    if (browser.exec() != QDialog::Accepted)
        return std::nullopt;
    return browser.selectedFolder();
}

void showException(Prompts& prompts, const std::exception& error) {
    prompts.showError(decodeText(errorDisplayText(error.what())));
}

SimpleMessageBox::SimpleMessageBox(const QString& text, QWidget* parent)
    : QDialog(parent), m_text(text) {
    setWindowTitle(kApplicationTitle);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    auto* label = new QLabel(text, this);
    label->setObjectName("Message");
    label->setFont(QApplication::font("QMessageBoxLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    const QScreen* screen = this->screen();
    // Half the screen's width bounds the wrap width, so a 1920-pixel screen wraps at 960; without
    // a screen yet, 512 is used.
    const int maxWidth = screen != nullptr ? screen->geometry().width() / 2 : 512;
    // A height of 1 << 20 is far beyond any message, so boundingRect returns the full wrapped
    // height rather than a clipped one.
    const QRect needed =
        QFontMetrics(label->font())
            .boundingRect(QRect(0, 0, maxWidth, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, text);
    label->setFixedSize(needed.size());

    auto* ok = new QPushButton(kOkCaption, this);
    ok->setObjectName("OK");
    ok->setDefault(true); // Enter; Esc rejects the dialog, which closes it just the same
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString SimpleMessageBox::clipboardText() const {
    // Each part is framed by a line of 27 dashes, in the order caption, text, button caption.
    const QString line = QString(27, u'-') + u'\n';
    return line + windowTitle() + u'\n' + line + m_text + u'\n' + line + kOkCaption + u'\n' + line;
}

void SimpleMessageBox::keyPressEvent(QKeyEvent* event) {
    // Only the copy shortcut is taken here; every other key goes to QDialog, which turns Enter
    // into the default button and Esc into reject.
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(clipboardText());
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SimpleMessageBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placed after the base handler, on every show, on the screen the dialog is on.
    centreOnScreen(*this, screen());
}

FolderBrowser::FolderBrowser(const QString& title, QWidget* parent)
    : QDialog(parent), m_model(new QFileSystemModel(this)), m_tree(new QTreeView(this)),
      m_ok(nullptr) {
    setWindowTitle(title);
    setModal(true);

    m_model->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    m_model->setReadOnly(true);
    // An empty root path makes the model list from the top of the file system.
    m_model->setRootPath(QString());

    auto* label = new QLabel(title, this);
    label->setTextFormat(Qt::PlainText);
    m_tree->setObjectName("FolderTree");
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    // Column 0 holds the name, so hiding the rest leaves a single-column tree.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_ok->setEnabled(selectedFolder().has_value()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_tree);
    layout->addWidget(buttons);
    resize(320, 380);
}

void FolderBrowser::openOver(QWidget* window) {
    m_over = window;
}

void FolderBrowser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as the window system restoring the dialog, keep their position; only
    // the first programmatic show is centred.
    if (m_over == nullptr || m_over->screen() == nullptr || event->spontaneous())
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(m_over->frameGeometry().center());
    const QRect area = m_over->screen()->availableGeometry();
    // Keeps the frame inside the free area: on an area from 0 to 1919, a 320-wide frame gets a
    // left edge between 0 and 1600.
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - frame.height() + 1));
    move(frame.topLeft());
}

std::optional<QString> FolderBrowser::selectedFolder() const {
    const QModelIndexList selected = m_tree->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return std::nullopt;
    // Only the first selected index counts; the tree allows a single selection.
    const QString path = m_model->filePath(selected.first());
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

void showApplicationError(const std::exception& error) {
    // Only the executable's file name, without its folder, names the module.
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QMessageBox box(QMessageBox::Critical, kApplicationErrorCaption,
                    applicationErrorText(QString::fromUtf8(exceptionClassName(error)), module,
                                         decodeText(errorDisplayText(error.what()))),
                    QMessageBox::Ok);
    box.exec();
}

} // namespace korvane::ui
