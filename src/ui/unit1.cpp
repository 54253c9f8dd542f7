#include "ui/unit1.h"

#include "batch/download_batch.h"
#include "catalogue/catalogue_update.h"
#include "catalogue/host_setting.h"
#include "support/error.h"
#include "support/folders.h"
#include "ui/classic.h"
#include "ui/controls.h"
#include "ui/pictures.h"
#include "ui/prompts.h"
#include "ui/text.h"
#include "ui/unit2.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyleFactory>

#include <exception>
#include <stdexcept>

namespace korvane::ui {
namespace {

constexpr FormDescription kForm1{
    "Form1", "Korvane for GP2X", {TForm1::kClientWidth, TForm1::kClientHeight}};
constexpr const char* kFolderTitle = "Select a folder";
constexpr int kRowTextRole = Qt::UserRole; // the row's bytes, as the routines gave them

// Paints the field in cl3DLight, the light edge colour of a raised frame: on Windows 227
// against a button face of 240, which is what the face here is darkened by.
void use3DLight(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Base, threeDLight(palette.color(QPalette::Button)));
    widget.setPalette(palette);
}

// The window system's check box at Windows' size, 13 pixels square, so a row as high as a
// line of text holds it whole; the style's own is a pixel larger.
class CheckListStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
            return kLineHeight;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QListWidget* makeCheckList(QWidget* form) {
    auto* list = new QListWidget(form);
    list->setObjectName("CheckListBox1");
    list->setGeometry(8, 56, 425, 193);
    // Columns 1: rows run down a column as wide as the list, then on in further columns.
    list->setFlow(QListView::TopToBottom);
    list->setWrapping(true);
    list->setResizeMode(QListView::Adjust);
    list->setUniformItemSizes(true);
    list->setSpacing(0);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* listStyle = new CheckListStyle(QStyleFactory::create(form->style()->name()));
    listStyle->setParent(form);
    list->setStyle(listStyle);
    return list;
}

QPlainTextEdit* makeMemo(QWidget* form) {
    auto* memo = new QPlainTextEdit(form);
    memo->setObjectName("Memo1");
    memo->setGeometry(8, 384, 425, 65);
    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setTabChangesFocus(true);
    use3DLight(*memo);
    return memo;
}

QLineEdit* makeEdit(QWidget* form) {
    auto* edit = new QLineEdit(form);
    edit->setObjectName("Edit1");
    edit->setGeometry(16, 283, 249, 21);
    edit->setReadOnly(true);
    use3DLight(*edit);
    return edit;
}

} // namespace

Form1Settings startSettings(const std::optional<std::string>& server) {
    const std::string folder = programFolder();
    const catalogue::HostSetting host = catalogue::hostSetting(server, folder);
    return {catalogue::catalogueAddress(host.host), folder, catalogue::problemGoingOn(host)};
}

TForm1::TForm1(Prompts& prompts, Form1Settings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      ZipMaster1([this](const std::string& text) { showMessage(text); }), m_prompts(prompts),
      m_settings(std::move(settings)) {
    setUpForm(*this, kForm1);
    // The controls take the face as their window colour too, as they would from a form.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);

    createControls();
    IdHTTP1.OnWork = [this](net::TIdHTTP& sender, net::TWorkMode mode, std::int32_t count) {
        IdHTTP1Work(sender, mode, count);
    };
    // Long waits without a report: the server between two blocks, an extraction.
    IdHTTP1.WhileWaiting = [this] { m_pump.keepAlive(); };
    ZipMaster1.WhileWaiting = [this] { m_pump.keepAlive(); };
    handle(&TForm1::FormCreate);
    if (!m_settings.settingsProblem.empty())
        showException(m_prompts, Error(m_settings.settingsProblem));
}

TForm1::~TForm1() = default;

// In the window's creation order, which is their painting order.
void TForm1::createControls() {
    SpeedButton2 =
        makeSpeedButton(this, "SpeedButton2", {8, 8, 337, 41}, "Check for updates [ ONLINE ]", 2);
    Bevel1 = makeBevel(this, "Bevel1", {8, 320, 425, 57});
    Label1 = makeLabel(this, "Label1", {16, 336}, "Downloading Progress:");
    SpeedButton1 = makeSpeedButton(this, "SpeedButton1", {280, 328, 145, 41}, "Download", 1);
    SpeedButton3 = makeSpeedButton(this, "SpeedButton3", {352, 8, 81, 41}, "About", 3);
    Label2 = makeLabel(this, "Label2", {16, 264}, "Folder to extract the emulators:");
    Bevel2 = makeBevel(this, "Bevel2", {8, 256, 425, 57});
    SpeedButton4 = makeSpeedButton(this, "SpeedButton4", {280, 264, 145, 41}, "Select Folder", 4);
    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(16, 352, 249, 17);
    CheckListBox1 = makeCheckList(this);
    Memo1 = makeMemo(this);
    Edit1 = makeEdit(this);
    setTabOrder(CheckListBox1, Memo1);
    setTabOrder(Memo1, Edit1);
    connectHandlers();
}

void TForm1::connectHandlers() {
    connect(SpeedButton2, &QAbstractButton::clicked, this,
            [this] { handle(&TForm1::SpeedButton2Click); });
    connect(SpeedButton1, &QAbstractButton::clicked, this,
            [this] { handle(&TForm1::SpeedButton1Click); });
    connect(SpeedButton4, &QAbstractButton::clicked, this,
            [this] { handle(&TForm1::SpeedButton4Click); });
    connect(SpeedButton3, &QAbstractButton::clicked, this,
            [this] { handle(&TForm1::SpeedButton3Click); });
}

void TForm1::handle(void (TForm1::*handler)()) {
    const bool wasBusy = m_busy;
    m_busy = true;
    try {
        (this->*handler)();
    } catch (const CloseRequested&) {
        // The work has ended with its clean-up; the window closes below.
    } catch (const std::exception& error) {
        if (!m_pump.closeRequested())
            showException(m_prompts, error);
    }
    // Clicks and keys made during the handler are dropped now, not replayed after it.
    if (isVisible())
        m_pump.drain();
    m_busy = wasBusy;
    if (!m_busy && m_pump.closeRequested())
        close();
}

void TForm1::IdHTTP1Work(net::TIdHTTP& Sender, net::TWorkMode, std::int32_t AWorkCount) {
    showWorkProgress(*this, Sender.responseContentLength(), AWorkCount);
    m_pump.keepAlive();
}

void TForm1::SpeedButton1Click() {
    batch::downloadBatch(*this, IdHTTP1, ZipMaster1, FileServerTable, FileLocalTable,
                         m_settings.programFolder);
}

void TForm1::SpeedButton2Click() {
    catalogue::updateCatalogue(*this, IdHTTP1, FileServerTable, FileLocalTable,
                               m_settings.catalogueAddress);
}

void TForm1::FormCreate() {
    ZipMaster1.LoadUnzipLibrary();
}

void TForm1::SpeedButton3Click() {
    if (m_form2 == nullptr)
        return;
    m_form2->exec();
    // A window manager that minimised this window along with the About window gives it back.
    if (isMinimized())
        showNormal();
    activateWindow();
}

void TForm1::SpeedButton4Click() {
    const std::optional<QString> folder = BrowseForFolder(m_prompts, kFolderTitle);
    setExtractionFolder(folder ? QFile::encodeName(*folder).toStdString() : std::string());
}

int TForm1::rowCount() const {
    return CheckListBox1->count();
}

QListWidgetItem& TForm1::row(int row) const {
    QListWidgetItem* item = CheckListBox1->item(row);
    if (item == nullptr)
        throw std::out_of_range("check list row " + std::to_string(row));
    return *item;
}

std::string TForm1::rowText(int row) const {
    return this->row(row).data(kRowTextRole).toByteArray().toStdString();
}

bool TForm1::isTicked(int row) const {
    return this->row(row).checkState() == Qt::Checked;
}

void TForm1::setRows(const std::vector<std::string>& names) {
    CheckListBox1->clear();
    const QSize rowSize(CheckListBox1->width() - 2 * CheckListBox1->frameWidth(), kLineHeight);
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(decodeText(name));
        item->setData(kRowTextRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setSizeHint(rowSize);
        CheckListBox1->addItem(item);
    }
}

void TForm1::setTicked(int row, bool ticked) {
    this->row(row).setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void TForm1::setProgressMaximum(std::int64_t maximum) {
    ProgressBar1->setMaximum(maximum);
}

void TForm1::setProgressPosition(std::int64_t position) {
    ProgressBar1->setPosition(position);
}

void TForm1::appendLog(const std::string& line) {
    Memo1->appendPlainText(decodeText(line));
    // The memo has no scroll bar, so the new line is brought into view also when the user
    // had scrolled up, as the memo's caret at the end would bring it.
    QScrollBar& scroll = *Memo1->verticalScrollBar();
    scroll.setValue(scroll.maximum());
}

std::string TForm1::extractionFolder() const {
    return m_folderBytes;
}

void TForm1::setExtractionFolder(const std::string& folder) {
    m_folderBytes = folder;
    Edit1->setText(decodeText(folder));
}

void TForm1::showMessage(const std::string& text) {
    m_prompts.showMessage(decodeText(text));
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    centreOnScreen(*this, screen());
}

void TForm1::closeEvent(QCloseEvent* event) {
    // While a handler works, the close ends its work first; the handler then closes.
    if (m_busy) {
        event->ignore();
        m_pump.requestClose();
        return;
    }
    QWidget::closeEvent(event);
}

std::optional<QString> BrowseForFolder(Prompts& prompts, const QString& title) {
    std::optional<QString> folder = prompts.browseForFolder(title);
    if (folder && folder->isEmpty())
        return std::nullopt;
    return folder;
}

} // namespace korvane::ui
