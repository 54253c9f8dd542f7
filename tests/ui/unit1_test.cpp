// The real main window under the offscreen platform: its layout, its wiring against the
// scripted loopback server, the two boxes and the folder chooser. Modal windows are answered
// in advance, or closed from a zero timer, so no test waits on a person.
#include "classic.h"
#include "controls.h"
#include "pictures.h"
#include "prompts.h"
#include "unit1.h"
#include "unit2.h"

#include "current_folder_guard.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "zip_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QExposeEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Readable failures: gtest finds this by the argument's namespace.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace korvane::ui {
namespace {

using test::LoopbackServer;

// Answers the window's boxes and folder browser from a script, recording what was asked.
class ScriptedPrompts final : public Prompts {
public:
    // Records each error and message shown, in order, instead of opening a box, so tests compare
    // whole lists.
    void showError(const QString& text) override { errors.push_back(text); }
    void showMessage(const QString& text) override { messages.push_back(text); }
    // Each call records the title and consumes one scripted answer from the front. An empty script
    // fails the test and answers as a cancel would.
    std::optional<QString> browseForFolder(const QString& title) override {
        browserTitles.push_back(title);
        if (folders.empty()) {
            ADD_FAILURE() << "the folder browser was opened without an answer";
            return std::nullopt;
        }
        std::optional<QString> answer = folders.front();
        folders.pop_front();
        return answer;
    }

    QStringList errors;
    QStringList messages;
    QStringList browserTitles;
    // One entry per expected opening; nullopt scripts a cancel, and an empty string scripts an
    // item without a path.
    std::deque<std::optional<QString>> folders;
};

class MainWindowTest : public ::testing::Test {
protected:
    // One QApplication serves every test in the binary. argc and argv are static because
    // QApplication keeps references to them for its whole life.
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "ui_tests";
            static char* argv[] = {name, nullptr};
            static QApplication app(argc, argv);
        }
    }

    // A window whose catalogue comes from address and whose archives land in the scratch
    // folder's "program/" folder.
    std::unique_ptr<TForm1> makeForm(const std::string& catalogueAddress = "http://127.0.0.1:1/") {
        // The program folder must exist before the window is built, since downloaded archives are
        // written there.
        std::filesystem::create_directories(programFolder());
        // The third setting is the settings problem; empty here, so no error is shown at
        // construction.
        return std::make_unique<TForm1>(prompts,
                                        Form1Settings{catalogueAddress, programFolder(), {}});
    }
    // The trailing slash lets tests append file names directly to this path.
    std::string programFolder() const { return scratch.file("program/"); }

    static void showActive(QWidget& window) {
        window.show();
        QApplication::setActiveWindow(&window);
        // An ASSERT here returns only from this helper. A window that never activates is still
        // marked as failed.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Runs action once the next modal window is up; a window left open is closed anyway,
    // so a fault cannot hang the test.
    static void whenModal(std::function<void(QWidget&)> action) {
        // The zero timer fires once the caller has blocked in the modal window's own event loop.
        // Only then is activeModalWidget the window under test.
        QTimer::singleShot(0, [action = std::move(action)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                ADD_FAILURE() << "no modal window came up";
                return;
            }
            action(*modal);
            // Closing and then rejecting a window left open makes its exec() return, so a faulty
            // action cannot hang the run.
            if (modal->isVisible()) {
                ADD_FAILURE() << "the modal window stayed open";
                modal->close();
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
            }
        });
    }

    test::ScratchDir scratch;
    ScriptedPrompts prompts;
};

// Returns the caption or content for the widget kinds that have one, and an empty string for
// bevels, bars and lists.
QString textOf(const QWidget* widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(widget))
        return memo->toPlainText();
    return {};
}

QStringList memoLines(const TForm1& form) {
    // Splitting an empty memo yields one empty string, which is mapped to no lines so an empty log
    // compares as {}.
    QStringList lines = form.Memo1->toPlainText().split('\n');
    if (lines == QStringList{QString()})
        return {};
    return lines;
}

// The request target of a recorded request head.
std::string requestTarget(const std::string& head) {
    // The target runs from after the first space to the next space, so "GET /alpha.zip HTTP/1.1"
    // gives "/alpha.zip".
    const auto start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

TEST_F(MainWindowTest, WindowHasItsCaptionSizeBorderAndColour) {
    auto form = makeForm();
    showActive(*form);
    EXPECT_EQ(form->windowTitle(), "Korvane for GP2X");
    // size() is the client area without the frame. Equal minimum and maximum sizes are what fix
    // it.
    EXPECT_EQ(form->size(), QSize(441, 455)) << "the client area";
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the user cannot resize it";
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button))
        << "clBtnFace";
    EXPECT_TRUE(form->autoFillBackground());

    const QRect screen = form->screen()->availableGeometry();
    // Centring is allowed two pixels of rounding, measured on the frame against the screen's
    // available area.
    EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 2)
        << "centred on its first showing";
}

struct ControlRow {
    const char* name;
    const char* kind;
    QRect geometry;
    const char* text;
    // Controls that must not take focus are checked for NoFocus rather than just lacking TabFocus.
    bool takesFocus;
    // Labels are compared by position and height only, because their width depends on the
    // installed font.
    bool sizesToText = false; // a label: its width follows the text in this machine's font
};

// Every control, in the order the window creates them.
const std::vector<ControlRow> kControls = {
    {"SpeedButton2",
     "korvane::ui::TSpeedButton",
     {8, 8, 337, 41},
     "Check for updates [ ONLINE ]",
     false},
    {"Bevel1", "korvane::ui::TBevel", {8, 320, 425, 57}, "", false},
    {"Label1", "QLabel", {16, 336, 109, 13}, "Downloading Progress:", false, true},
    {"SpeedButton1", "korvane::ui::TSpeedButton", {280, 328, 145, 41}, "Download", false},
    {"SpeedButton3", "korvane::ui::TSpeedButton", {352, 8, 81, 41}, "About", false},
    {"Label2", "QLabel", {16, 264, 145, 13}, "Folder to extract the emulators:", false, true},
    {"Bevel2", "korvane::ui::TBevel", {8, 256, 425, 57}, "", false},
    {"SpeedButton4", "korvane::ui::TSpeedButton", {280, 264, 145, 41}, "Select Folder", false},
    {"ProgressBar1", "korvane::ui::TProgressBar", {16, 352, 249, 17}, "", false},
    {"CheckListBox1", "QListWidget", {8, 56, 425, 193}, "", true},
    {"Memo1", "QPlainTextEdit", {8, 384, 425, 65}, "", true},
    {"Edit1", "QLineEdit", {16, 283, 249, 21}, "", true},
};

TEST_F(MainWindowTest, EveryControlStandsAsTheWindowDescriptionSays) {
    auto form = makeForm();
    showActive(*form);
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        // Direct children only: every control sits on the form itself, not inside another control.
        auto* widget = form->findChild<QWidget*>(row.name, Qt::FindDirectChildrenOnly);
        ASSERT_NE(widget, nullptr);
        // className must match exactly, so a subclass of the expected kind fails.
        EXPECT_STREQ(widget->metaObject()->className(), row.kind);
        if (row.sizesToText) {
            EXPECT_EQ(widget->pos(), row.geometry.topLeft());
            EXPECT_EQ(widget->height(), row.geometry.height());
            // The width must hold the text's advance in the label's own font, so the text is not
            // clipped.
            EXPECT_GE(widget->width(), widget->fontMetrics().horizontalAdvance(row.text))
                << "the whole text fits";
        } else {
            EXPECT_EQ(widget->geometry(), row.geometry);
        }
        EXPECT_EQ(textOf(widget), row.text);
        EXPECT_TRUE(widget->isVisible());
        if (row.takesFocus) {
            EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus);
        } else {
            EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
        }
        EXPECT_EQ(widget->font(), form->font()) << "every control uses the window's font";
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_TRUE(button->shortcut().isEmpty()) << "no accelerator";
            EXPECT_TRUE(button->isEnabled());
        }
    }
}

TEST_F(MainWindowTest, ControlsAreCreatedAndDeclaredInTheirOrder) {
    auto form = makeForm();
    std::vector<std::string> created;
    // children() lists objects in the order they were parented, which gives the creation order;
    // non-widget children are skipped.
    for (QObject* child : form->children())
        if (child->isWidgetType())
            created.push_back(child->objectName().toStdString());
    std::vector<std::string> expected;
    for (const ControlRow& row : kControls)
        expected.push_back(row.name);
    EXPECT_EQ(created, expected);

    // Members of one access level lie in memory in the order they are declared.
    const std::vector<std::pair<const char*, const void*>> members = {
        {"IdHTTP1", &form->IdHTTP1},
        {"ProgressBar1", &form->ProgressBar1},
        {"CheckListBox1", &form->CheckListBox1},
        {"SpeedButton2", &form->SpeedButton2},
        {"Bevel1", &form->Bevel1},
        {"Label1", &form->Label1},
        {"Memo1", &form->Memo1},
        {"SpeedButton1", &form->SpeedButton1},
        {"SpeedButton3", &form->SpeedButton3},
        {"ZipMaster1", &form->ZipMaster1},
        {"Edit1", &form->Edit1},
        {"Label2", &form->Label2},
        {"SpeedButton4", &form->SpeedButton4},
        {"Bevel2", &form->Bevel2},
    };
    // Each member's address must lie above the previous one. Comparing neighbours is enough to
    // prove the whole declared order.
    for (std::size_t i = 1; i < members.size(); ++i) {
        SCOPED_TRACE(members[i].first);
        EXPECT_LT(static_cast<const char*>(members[i - 1].second),
                  static_cast<const char*>(members[i].second));
    }
}

TEST_F(MainWindowTest, FontIsElevenPixelsHighAndSans) {
    auto form = makeForm();
    const QFont font = form->font();
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_FALSE(font.bold());
    EXPECT_FALSE(font.italic());
    const QFontInfo info(font);
    // QFontInfo reports what was actually resolved, so the 11-pixel size must hold after font
    // matching, not only as requested.
    EXPECT_EQ(info.pixelSize(), 11);
    EXPECT_FALSE(info.fixedPitch());
    // The family is checked only where that font is installed; elsewhere any proportional font
    // passes.
    if (QFontDatabase::hasFamily("MS Sans Serif")) {
        EXPECT_EQ(info.family(), "MS Sans Serif");
    }
    EXPECT_EQ(form->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::WindowText));
}

TEST_F(MainWindowTest, ControlSettingsAtStart) {
    auto form = makeForm();
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    EXPECT_EQ(form->ProgressBar1->position(), 0);
    EXPECT_EQ(form->CheckListBox1->count(), 0);
    EXPECT_EQ(form->CheckListBox1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form->CheckListBox1->flow(), QListView::TopToBottom);
    EXPECT_TRUE(form->CheckListBox1->isWrapping());

    EXPECT_TRUE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(form->Memo1->textInteractionFlags() & Qt::TextSelectableByKeyboard)
        << "the log can be selected and copied";
    EXPECT_TRUE(form->Edit1->isReadOnly());

    // Both fields derive their base colour from the current button face, not from a fixed value.
    const QColor light = threeDLight(form->palette().color(QPalette::Button));
    EXPECT_EQ(form->Memo1->palette().color(QPalette::Base), light) << "cl3DLight";
    EXPECT_EQ(form->Edit1->palette().color(QPalette::Base), light) << "cl3DLight";
}

// Windows' 3D light stands a little below its button face, 227 against 240; a field much
// darker than that reads as disabled.
TEST(ThreeDLightTest, StandsToTheFaceAsWindowsLightToItsFace) {
    // Each case fits every channel times 227/240: 239 gives 226.05, 255 gives 241.19 and 128 gives
    // 121.07, each truncated. Zero stays zero.
    EXPECT_EQ(threeDLight(QColor(240, 240, 240)), QColor(227, 227, 227)) << "Windows' own";
    EXPECT_EQ(threeDLight(QColor(239, 239, 239)), QColor(226, 226, 226)) << "Fusion's face";
    EXPECT_EQ(threeDLight(QColor(255, 128, 0)), QColor(241, 121, 0));
    EXPECT_EQ(threeDLight(QColor(0, 0, 0)), QColor(0, 0, 0));
}

TEST_F(MainWindowTest, TabVisitsCheckListMemoAndEditOnly) {
    auto form = makeForm();
    showActive(*form);
    form->CheckListBox1->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form->CheckListBox1);
    // The buttons take no focus, so Tab cycles through these three only and wraps back to the
    // list.
    const std::vector<QWidget*> expected = {form->Memo1, form->Edit1, form->CheckListBox1};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }

    // A click on a button leaves the focus where it was.
    form->Edit1->setFocus();
    // The click opens the folder browser, which needs a scripted answer or the test fails.
    prompts.folders.push_back(QString("/"));
    QTest::mouseClick(form->SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit1);
}

TEST_F(MainWindowTest, SpeedButtonsActOnALeftClickOnly) {
    struct Row {
        const char* name;
        Qt::MouseButton button;
        int browserOpenings;
    };
    const std::vector<Row> rows = {
        {"left", Qt::LeftButton, 1},
        {"right", Qt::RightButton, 0},
        {"middle", Qt::MiddleButton, 0},
    };
    auto form = makeForm();
    showActive(*form);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prompts.browserTitles.clear();
        // The queue is refilled for each row, so a wrong opening on an earlier row cannot starve a
        // later one.
        prompts.folders = {QString("/")};
        QTest::mouseClick(form->SpeedButton4, row.button);
        // The count of recorded titles is the number of times the browser opened: one for the left
        // button, none otherwise.
        EXPECT_EQ(prompts.browserTitles.size(), row.browserOpenings);
    }
}

// The picture stands left of the caption, both centred with 4 pixels between, and the
// picture's black background shows the button face instead.
TEST_F(MainWindowTest, SpeedButtonPictureStandsLeftOfTheCaptionWithoutItsBlack) {
    auto form = makeForm();
    showActive(*form);
    const std::vector<std::pair<int, TSpeedButton*>> buttons = {
        {1, form->SpeedButton1},
        {2, form->SpeedButton2},
        {3, form->SpeedButton3},
        {4, form->SpeedButton4},
    };
    for (const auto& [n, button] : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage glyph = speedButtonGlyph(n).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(glyph.size(), QSize(32, 32));
        const QImage drawn = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Content is the 32-pixel picture, a 4-pixel gap and the caption advance. For example, a
        // 145-wide button with a 60-pixel caption gives an origin x of (145 - 96) / 2 = 24.
        const int contentWidth = 32 + 4 + button->fontMetrics().horizontalAdvance(button->text());
        const QPoint origin((button->width() - contentWidth) / 2, (button->height() - 32) / 2);
        int pictureChecked = 0;
        int blackChecked = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb source = glyph.pixel(x, y);
                const QRgb shown = drawn.pixel(origin + QPoint(x, y));
                // The face beside the picture, on the same line: the frame may be shaded.
                const QRgb face = drawn.pixel(origin.x() - 2, origin.y() + y);
                // Pure black in the master is the transparent colour, so that pixel must show the
                // face beside it; any other pixel must be copied exactly.
                if (qRed(source) == 0 && qGreen(source) == 0 && qBlue(source) == 0) {
                    EXPECT_EQ(shown, face) << "black at " << x << "," << y << " was drawn";
                    ++blackChecked;
                } else {
                    EXPECT_EQ(shown, source) << "picture pixel " << x << "," << y;
                    ++pictureChecked;
                }
                // Stops at the first mismatch so a wrong picture reports one pixel, not up to
                // 1024.
                if (HasFailure())
                    return;
            }
        }
        // Both counts must be non-zero, so every glyph holds both drawn pixels and transparent
        // black.
        EXPECT_GT(pictureChecked, 0);
        EXPECT_GT(blackChecked, 0);
    }
}

// At any scale factor (ctest runs this with QT_SCALE_FACTOR=1.5 too): the layout stays in the
// windows' own pixels, which Qt scales, and the pictures are drawn for the screen's pixel
// ratio from their masters rather than stretched.
TEST_F(MainWindowTest, PicturesAreDrawnForThePixelRatio) {
    auto form = makeForm();
    showActive(*form);
    const qreal ratio = form->devicePixelRatioF();
    // The glyph is rendered at the device size, for example 48 pixels at a ratio of 1.5, rather
    // than scaling the 32-pixel master.
    const int size = qRound(32 * ratio);
    EXPECT_EQ(form->size(), QSize(441, 455));
    const QImage shot = form->grab().toImage();
    EXPECT_NEAR(shot.width(), 441 * ratio, 1.0);
    EXPECT_NEAR(shot.height(), 455 * ratio, 1.0);
    const std::pair<int, TSpeedButton*> buttons[] = {{1, form->SpeedButton1},
                                                     {2, form->SpeedButton2},
                                                     {3, form->SpeedButton3},
                                                     {4, form->SpeedButton4}};
    for (const auto& [n, button] : buttons) {
        SCOPED_TRACE(n);
        const QPixmap& glyph = button->glyph();
        EXPECT_EQ(glyph.devicePixelRatio(), ratio);
        // In layout terms it stays 32 by 32 at every ratio, so button geometry does not change
        // with the scale.
        EXPECT_EQ(glyph.deviceIndependentSize().toSize(), QSize(32, 32)) << "in the layout";
        // The button's pixmap must equal the master redrawn at that size with black made
        // transparent.
        EXPECT_EQ(glyph.toImage().convertToFormat(QImage::Format_ARGB32),
                  withTransparentColour(speedButtonGlyph(n, size), qRgb(0, 0, 0)));
    }
    TForm2 about;
    const QPixmap logo = about.findChild<QLabel*>("Image1")->pixmap();
    // aboutLogo takes the ratio as a percentage, such as 150. The logo must keep a
    // device-independent width of about 175.
    EXPECT_EQ(logo.size(), aboutLogo(qRound(ratio * 100)).size());
    EXPECT_NEAR(logo.deviceIndependentSize().width(), 175, 1.0);
}

TEST_F(MainWindowTest, CheckListRunsInColumnsToTheRight) {
    auto form = makeForm();
    showActive(*form);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("Row " + std::to_string(i));
    form->setRows(names);
    QListWidget& list = *form->CheckListBox1;
    // The list lays its items out, and then shows its scroll bar, from posted events.
    for (int i = 0; i < 50 && !list.horizontalScrollBar()->isVisible(); ++i)
        QApplication::processEvents();

    const QRect first = list.visualItemRect(list.item(0));
    EXPECT_EQ(first.height(), 13);
    EXPECT_EQ(first.width(), list.viewport()->width()) << "a column as wide as the list";
    int perColumn = 0;
    // Counts the rows that share the first row's left edge, which is the height of one column.
    while (perColumn < list.count() &&
           list.visualItemRect(list.item(perColumn)).left() == first.left())
        ++perColumn;
    // With 13-pixel rows, a column holds as many whole rows as the viewport height allows, rounded
    // down.
    EXPECT_EQ(perColumn, list.viewport()->height() / 13);
    ASSERT_LT(perColumn, list.count());
    const QRect nextColumn = list.visualItemRect(list.item(perColumn));
    // The second column starts where the first ends, at the same top, so items flow into columns
    // to the right.
    EXPECT_EQ(nextColumn.left(), first.left() + first.width());
    EXPECT_EQ(nextColumn.top(), first.top());
    EXPECT_TRUE(list.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(list.verticalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, CheckBoxOrSpaceTicksARowAndTheTextOnlySelectsIt) {
    auto form = makeForm();
    showActive(*form);
    form->setRows({"Alpha", "Beta", "Gamma"});
    QApplication::processEvents();
    QListWidget& list = *form->CheckListBox1;

    // Builds the style option the list's delegate would use and asks the style where it places the
    // check indicator. The clicks then land on the real box.
    const auto checkBoxCentre = [&](int row) {
        QStyleOptionViewItem option;
        option.initFrom(list.viewport());
        option.rect = list.visualItemRect(list.item(row));
        option.features =
            QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = list.item(row)->text();
        return list.style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &list)
            .center();
    };

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualItemRect(list.item(1)).center() + QPoint(60, 0));
    EXPECT_FALSE(form->isTicked(1)) << "a click on the text";
    EXPECT_EQ(list.currentRow(), 1);

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, checkBoxCentre(0));
    EXPECT_TRUE(form->isTicked(0));
    // A second click on the same box toggles it back.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, checkBoxCentre(0));
    EXPECT_FALSE(form->isTicked(0));

    list.setFocus();
    list.setCurrentRow(2);
    // Space toggles only the current row, leaving the row selected earlier unticked.
    QTest::keyClick(list.viewport(), Qt::Key_Space);
    EXPECT_TRUE(form->isTicked(2));
    EXPECT_FALSE(form->isTicked(1));
}

// The tick is looked up by the row's text, so the bytes must come back exactly.
TEST_F(MainWindowTest, RowTextGivesBackTheBytesItWasGiven) {
    struct Row {
        const char* name;
        std::string bytes;
        QString shown;
    };
    const std::vector<Row> rows = {
        {"ASCII", "Snes9x", "Snes9x"},
        {"UTF-8", "\xC3\x89mulateur", QString::fromUtf8("\xC3\x89mulateur")},
        // Not UTF-8: the program's code page, Windows-1250.
        {"Polish in Windows-1250", "\xAF\xF3\xB3w", QString::fromUtf8("\xC5\xBB\xC3\xB3\xC5\x82w")},
        {"Windows-1250 high half", "\xC9mul \x80 \x9F \xFF",
         QString::fromUtf8("\xC3\x89mul \xE2\x82\xAC \xC5\xBA \xCB\x99")},
        {"unassigned Windows-1250 byte", "a\x81z", QString::fromUtf8("a\xC2\x81z")},
        {"cut UTF-8 sequence", "caf\xC3", QString::fromUtf8("caf\xC4\x82")},
    };
    auto form = makeForm();
    std::vector<std::string> names;
    for (const Row& row : rows)
        names.push_back(row.bytes);
    form->setRows(names);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        SCOPED_TRACE(rows[i].name);
        // rowText must return the original bytes, including bytes that are not valid in the code
        // page, since ticks are matched by those bytes.
        EXPECT_EQ(form->rowText(i), rows[i].bytes);
        EXPECT_EQ(form->CheckListBox1->item(i)->text(), rows[i].shown);
        EXPECT_FALSE(form->isTicked(i)) << "new rows start unticked";
    }
    // Out-of-range rows throw std::out_of_range, both one past the end and negative.
    EXPECT_THROW(form->rowText(static_cast<int>(rows.size())), std::out_of_range);
    EXPECT_THROW(form->setTicked(-1, true), std::out_of_range);
}

TEST_F(MainWindowTest, CheckForUpdatesThenDownloadFillTheWindow) {
    const std::string broken = "this is not an archive";
    const std::string alpha =
        test::ZipBuilder().folder("alpha/").file("alpha/readme.txt", "alpha text").build();
    const std::string emul = test::ZipBuilder().file("emul.gpe", "emulator").build();
    std::string base;
    // The handler reads base by reference when each request arrives. By then base has been set
    // from the server's own address.
    LoopbackServer server([&](const std::string& request) {
        const std::string target = requestTarget(request);
        if (target == "/uploads/checklistupdate.txt")
            return test::reply(test::response(
                "200 OK", "[items]\nAlpha=1\n\xC9mul=1\nSkip=0\nBroken=1\nLast=1\n"
                          "[FileServer]\nFileServer0=" +
                              base + "/alpha.zip\nFileServer1=" + base +
                              "/emul.zip\nFileServer2=" + base + "/skip.zip\nFileServer3=" + base +
                              "/broken.zip\nFileServer4=" + base +
                              "/last.zip\n"
                              "[FileLocal]\nFileLocal0=alpha.zip\nFileLocal1=sub\\emul.zip\n"
                              "FileLocal2=skip.zip\nFileLocal3=broken.zip\nFileLocal4=last.zip\n"));
        if (target == "/alpha.zip")
            return test::reply(test::response("200 OK", alpha));
        if (target == "/emul.zip")
            return test::reply(test::response("200 OK", emul));
        if (target == "/broken.zip")
            return test::reply(test::response("200 OK", broken));
        // Any other target, such as skip.zip or last.zip, gets a 404.
        return test::reply(test::response("404 Not Found", ""));
    });
    base = server.url("");

    const std::string workFolder = scratch.file("work");
    std::filesystem::create_directories(workFolder);
    // The fetched catalogue is saved into the current folder, so the guard moves it into a scratch
    // folder for this test.
    test::CurrentFolderGuard inWork(workFolder);
    auto form = makeForm(server.url("/uploads/checklistupdate.txt"));
    showActive(*form);

    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('|').toStdString();
    // Five rows come from [items] in file order. A value of 1 ticks the row and 0 leaves it
    // unticked.
    ASSERT_EQ(form->rowCount(), 5);
    const QStringList shown = {"Alpha", QString::fromUtf8("\xC3\x89mul"), "Skip", "Broken", "Last"};
    const std::vector<bool> ticks = {true, true, false, true, true};
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(form->CheckListBox1->item(r)->text(), shown[r]);
        EXPECT_EQ(form->isTicked(r), ticks[r]) << "the default tick, found by the row's bytes";
    }
    EXPECT_TRUE(std::filesystem::exists(workFolder + "/checklistupdate.ini"));
    EXPECT_EQ(form->ProgressBar1->position(), 0);

    // Only ticked rows are fetched, so "Skip" is never requested.
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('|').toStdString();
    // The component's own word on the broken archive comes first, then the batch's, once.
    ASSERT_FALSE(prompts.messages.isEmpty());
    // The message list ends with the archive-without-entries text, and that text appears once, not
    // once from the component and again from the batch.
    EXPECT_EQ(prompts.messages.back(), "Error - no files in the Zip file");
    EXPECT_EQ(prompts.messages.count("Error - no files in the Zip file"), 1);
    // "Broken" is logged as downloaded because its transfer succeeded; the failure comes later, at
    // extraction.
    EXPECT_EQ(memoLines(*form),
              (QStringList{"[+] Alpha Downloaded", QString::fromUtf8("[+] \xC3\x89mul Downloaded"),
                           "[+] Broken Downloaded"}));
    EXPECT_EQ(form->Edit1->text().toStdString(), programFolder());
    EXPECT_EQ(test::readFile(programFolder() + "alpha/readme.txt"), "alpha text");
    EXPECT_EQ(test::readFile(programFolder() + "emul.gpe"), "emulator");
    // The catalogue names this archive "sub\emul.zip", but it is expected straight in the program
    // folder.
    EXPECT_TRUE(std::filesystem::exists(programFolder() + "emul.zip"));
    EXPECT_FALSE(std::filesystem::exists(programFolder() + "last.zip"))
        << "the batch ended at the archive without entries";
    // After the batch the bar is reset to 0.
    EXPECT_EQ(form->ProgressBar1->position(), 0);
}

TEST_F(MainWindowTest, FailedFetchShowsOneErrorAndTheWindowGoesOn) {
    struct Row {
        const char* name;
        test::Exchange failure;
        QString shown;
    };
    const std::vector<Row> rows = {
        {"error status, full stop added", test::reply(test::response("404 Not Found", "gone")),
         "HTTP/1.1 404 Not Found."},
        {"server closes before a status line", test::replyAndClose(""),
         "Connection Closed Gracefully."},
        {"reset, message ends in a full stop",
         {{test::Step::reset()}, true},
         "Socket Error # 10054\r\nConnection reset by peer."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new server whose first exchange fails and whose second serves a one-row
        // catalogue.
        LoopbackServer server(
            {row.failure, test::reply(test::response("200 OK", "[items]\nOnly=1\n"))});
        test::CurrentFolderGuard inScratch(scratch.path());
        prompts.errors.clear();
        auto form = makeForm(server.url("/uploads/checklistupdate.txt"));
        showActive(*form);
        QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
        // A failed fetch yields exactly one error with the row's wording and no rows, and the bar
        // stays at 0.
        EXPECT_EQ(prompts.errors, QStringList{row.shown});
        EXPECT_EQ(form->rowCount(), 0);
        EXPECT_EQ(form->ProgressBar1->position(), 0);

        // The second click uses the server's second exchange, and the error count stays at one.
        QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
        EXPECT_EQ(prompts.errors.size(), 1) << "the next click works";
        EXPECT_EQ(form->rowCount(), 1);
    }
}

TEST_F(MainWindowTest, RefusedConnectionShowsTheSocketError) {
    test::CurrentFolderGuard inScratch(scratch.path());
    // The URL points at a port with no listener, so the connection itself is refused.
    auto form = makeForm("http://127.0.0.1:" + std::to_string(test::unusedPort()) +
                         "/uploads/checklistupdate.txt");
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(prompts.errors, QStringList{"Socket Error # 10061\r\nConnection refused."});
}

TEST_F(MainWindowTest, FolderChooserFillsOrEmptiesEdit1) {
    struct Row {
        const char* name;
        std::optional<QString> answer;
        QString edit;
    };
    const std::vector<Row> rows = {
        {"cancel empties a chosen folder", std::nullopt, ""},
        {"root keeps its separator", QString("/"), "/"},
        {"folder without a trailing separator", QString("/tmp/a b"), "/tmp/a b"},
        {"item without a file-system path", QString(""), ""},
        {"non-ASCII folder", QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9"),
         QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9")},
    };
    auto form = makeForm();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A previous folder is set first, so a cancel is seen to empty it rather than leave it as
        // it was.
        form->setExtractionFolder("/previous/folder");
        prompts.folders = {row.answer};
        prompts.browserTitles.clear();
        QTest::mouseClick(form->SpeedButton4, Qt::LeftButton);
        EXPECT_EQ(prompts.browserTitles, QStringList{"Select a folder"});
        EXPECT_EQ(form->Edit1->text(), row.edit);
        // The stored folder is the edit's text in the local 8-bit file-name encoding.
        EXPECT_EQ(form->extractionFolder(), QFile::encodeName(row.edit).toStdString());
    }
}

TEST_F(MainWindowTest, FolderBrowserOpensAtTheTopWithNothingSelected) {
    FolderBrowser browser("Select a folder");
    EXPECT_EQ(browser.windowTitle(), "Select a folder");
    QTreeView& tree = *browser.tree();
    auto* model = qobject_cast<QFileSystemModel*>(tree.model());
    ASSERT_NE(model, nullptr);
    // An invalid root index shows the file system from its top.
    EXPECT_FALSE(tree.rootIndex().isValid()) << "the whole file system from its top";
    EXPECT_TRUE(model->filter() & QDir::AllDirs);
    EXPECT_FALSE(model->filter() & QDir::Files) << "directories only";
    EXPECT_TRUE(model->isReadOnly()) << "no new folder from the browser";
    EXPECT_FALSE(tree.selectionModel()->hasSelection());
    // OK stays disabled until a folder is current, and selectedFolder is nullopt until then.
    EXPECT_FALSE(browser.okButton()->isEnabled());
    EXPECT_EQ(browser.selectedFolder(), std::nullopt);

    tree.setCurrentIndex(model->index("/"));
    EXPECT_TRUE(browser.okButton()->isEnabled());
    EXPECT_EQ(browser.selectedFolder(), QString("/"));
    const QString folder = QString::fromStdString(scratch.path());
    tree.setCurrentIndex(model->index(folder));
    EXPECT_EQ(browser.selectedFolder(), folder);
}

// The browser opens over the window it came from, wholly on that window's screen.
TEST_F(MainWindowTest, CancelledFolderBrowserAnswersNothing) {
    auto form = makeForm();
    showActive(*form);
    const QRect area = form->screen()->availableGeometry();
    for (const QPoint where :
         {area.topLeft() + QPoint(10, 10), area.bottomRight() - QPoint(60, 40)}) {
        form->move(where);
        QApplication::setActiveWindow(form.get());
        // ModalPrompts opens real windows, which whenModal answers from its timer.
        ModalPrompts real;
        QString title;
        QRect frame;
        whenModal([&](QWidget& modal) {
            title = modal.windowTitle();
            frame = modal.frameGeometry();
            // Escape cancels, so browseForFolder must return nullopt.
            QTest::keyClick(&modal, Qt::Key_Escape);
        });
        EXPECT_EQ(real.browseForFolder("Select a folder"), std::nullopt);
        EXPECT_EQ(title, "Select a folder");
        EXPECT_TRUE(area.contains(frame)) << "wholly on the screen";
        // Centring over the main window is checked only for the left spot; at the bottom-right the
        // browser is moved to stay on screen.
        if (where.x() < area.center().x()) {
            EXPECT_LE((frame.center() - form->frameGeometry().center()).manhattanLength(), 4)
                << "over the main window";
        }
    }
}

TEST_F(MainWindowTest, SimpleMessageBoxClosesOnEnterAndEsc) {
    const std::vector<std::pair<const char*, Qt::Key>> keys = {
        {"Enter", Qt::Key_Enter}, {"Return", Qt::Key_Return}, {"Esc", Qt::Key_Escape}};
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        ModalPrompts real;
        bool answered = false;
        // The action checks that the window is a SimpleMessageBox and then dismisses it with the
        // row's key.
        whenModal([&, key = key](QWidget& modal) {
            EXPECT_NE(qobject_cast<SimpleMessageBox*>(&modal), nullptr);
            EXPECT_EQ(modal.windowTitle(), "Korvane");
            QTest::keyClick(&modal, key);
            answered = true;
        });
        real.showMessage("Error - no files in the Zip file");
        EXPECT_TRUE(answered);
    }
}

TEST_F(MainWindowTest, SimpleMessageBoxLayout) {
    // About 2000 characters, which cannot fit on one line within half the screen width.
    const QString longText = QString("word ").repeated(400).trimmed();
    SimpleMessageBox box(longText);
    box.show();
    auto* label = box.findChild<QLabel*>("Message");
    auto* ok = box.findChild<QPushButton*>("OK");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(box.windowTitle(), "Korvane");
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(box.findChildren<QPushButton*>().size(), 1);
    for (QLabel* other : box.findChildren<QLabel*>())
        EXPECT_TRUE(other->pixmap().isNull()) << "no icon";
    const int halfScreen = box.screen()->geometry().width() / 2;
    EXPECT_LE(label->width(), halfScreen);
    // A height of more than two lines shows the text wrapped instead of widening the box.
    EXPECT_GT(label->height(), 2 * label->fontMetrics().height()) << "the text wraps";
    EXPECT_LE(std::abs(ok->geometry().center().x() - box.width() / 2), 1) << "OK centred";
    EXPECT_GT(ok->geometry().top(), label->geometry().bottom()) << "OK below the text";
    const QRect screen = box.screen()->availableGeometry();
    EXPECT_LE((box.frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

TEST_F(MainWindowTest, CtrlCCopiesCaptionTextAndButton) {
    SimpleMessageBox box("Error - no files in the Zip file");
    showActive(box);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    // A rule of 27 dashes and a line break separates the caption, the text and the button caption.
    const QString line = QString(27, '-') + '\n';
    EXPECT_EQ(QGuiApplication::clipboard()->text(), line + "Korvane\n" + line +
                                                        "Error - no files in the Zip file\n" +
                                                        line + "OK\n" + line);
    // Copying must leave the box open for the user to dismiss.
    EXPECT_TRUE(box.isVisible()) << "copying does not close the box";
}

TEST_F(MainWindowTest, ErrorDisplayAppliesTheFullStopRuleAndDecodesBytes) {
    struct Row {
        const char* name;
        std::string message;
        QString shown;
    };
    const std::vector<Row> rows = {
        {"letter", "Read Timeout", "Read Timeout."},
        {"full stop", "Winsock Initialization Error.", "Winsock Initialization Error."},
        {"closing bracket", "Error on loading Winsock2 library (WS2_32.DLL)",
         "Error on loading Winsock2 library (WS2_32.DLL)"},
        {"8-bit path", "Cannot create file \"/tmp/\xE9t\xE9\". Permission denied",
         QString::fromUtf8("Cannot create file \"/tmp/\xC3\xA9t\xC3\xA9\". Permission denied.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prompts.errors.clear();
        // showException runs the exception's text through the full-stop rule and decodes its 8-bit
        // bytes for display.
        showException(prompts, std::runtime_error(row.message));
        EXPECT_EQ(prompts.errors, QStringList{row.shown});
    }
}

TEST_F(MainWindowTest, ErrorDisplayIsAStopBoxCaptionedKorvane) {
    ModalPrompts real;
    whenModal([](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Korvane");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->text(), "HTTP/1.1 404 Not Found.");
        // Return presses the only button, OK, which closes the box.
        QTest::keyClick(&modal, Qt::Key_Return);
    });
    real.showError("HTTP/1.1 404 Not Found.");
}

// A korvane.ini that cannot be used is named once the window is built, and the window goes on.
TEST_F(MainWindowTest, ASettingsProblemGoesToTheErrorDisplayAtStart) {
    const std::string problem = "Cannot use file \"/opt/k/korvane.ini\". Its Host is empty. The "
                                "built-in catalogue host h.example is used.";
    // The third setting carries the problem text, which must go to showError during construction.
    TForm1 form(prompts, Form1Settings{"http://127.0.0.1:1/", programFolder(), problem});
    EXPECT_EQ(prompts.errors, QStringList{QString::fromStdString(problem)});
    // The error is shown without the window having been shown.
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainWindowTest, AboutWindowOpensAgainAndAgain) {
    auto form = makeForm();
    TForm2 about;
    // The same TForm2 object is shown modally each round, so it must come back after being closed.
    form->setForm2(&about);
    showActive(*form);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        bool shown = false;
        whenModal([&](QWidget& modal) {
            EXPECT_EQ(&modal, &about);
            shown = true;
            auto* close = about.findChild<QAbstractButton*>("SpeedButton1");
            ASSERT_NE(close, nullptr);
            // The about window's own button closes it, and the main window's click then returns.
            QTest::mouseClick(close, Qt::LeftButton);
        });
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(about.isVisible());
    }
    EXPECT_TRUE(prompts.errors.isEmpty());
}

TEST(BarSettingTest, RangeAndPositionFitAnInt) {
    struct Row {
        const char* name;
        std::int64_t maximum;
        std::int64_t position;
        BarSetting expected;
    };
    const std::vector<Row> rows = {
        {"small body", 100001, 1000, {100001, 1000}},
        {"range at INT_MAX", INT_MAX, INT_MAX - 1, {INT_MAX, INT_MAX - 1}},
        {"body of INT32_MAX bytes", std::int64_t{INT_MAX} + 1, INT_MAX, {1073741824, 1073741823}},
        {"position past the range", 10, 20, {10, 10}},
        {"negative position", 10, -3, {10, 0}},
        {"no length: empty range", 0, 32768, {1, 0}},
        {"length below -1", -4, 32768, {1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(barSetting(row.maximum, row.position), row.expected);
    }
}

// The paints of one widget, and when each came (milliseconds since the counter was made).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) {
        widget.installEventFilter(this);
        m_clock.start();
    }
    std::vector<qint64> times;

protected:
    // Records the time of each paint and returns false so the paint still happens.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            times.push_back(m_clock.elapsed());
        return false;
    }

private:
    QElapsedTimer m_clock;
};

// Inside a transfer no event loop runs: the bar paints itself, but only when the length it
// fills changes, and at most every 50 ms but when the fill reaches its end; what was held back
// is painted from a timer, so the last state reaches the screen.
TEST_F(MainWindowTest, BarRepaintsOnlyWhenItsFillChangesAndAtMostEvery50ms) {
    // 16 MiB in 64 pieces a few milliseconds apart: about 512 reports over half a second.
    const std::string piece(256 << 10, 'k');
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(64 * piece.size()) + "\r\n\r\n";
    std::vector<test::Step> steps{test::Step::send(head)};
    for (int i = 0; i < 64; ++i) {
        steps.push_back(test::Step::send(piece));
        // Each 8 ms pause lets the client report the data it has received between pieces.
        steps.push_back(test::Step::delay(8));
    }
    LoopbackServer server({test::Exchange{steps}});
    auto form = makeForm();
    showActive(*form);
    QApplication::processEvents();

    std::vector<int> fills;
    // The wrapper calls the form's own handler and then records the bar's fill after each report.
    form->IdHTTP1.OnWork = [&](net::TIdHTTP& sender, net::TWorkMode mode, std::int32_t count) {
        form->IdHTTP1Work(sender, mode, count);
        fills.push_back(form->ProgressBar1->filledLength());
    };
    PaintCounter counter(*form->ProgressBar1);
    FileStream file = createFileForWriting(scratch.file("body.bin"));
    // Get runs to the end without an event loop, so any paints counted are ones the bar forces
    // itself.
    form->IdHTTP1.Get(server.url("/body.bin"), file);
    file.close();
    const std::size_t paintsInTransfer = counter.times.size();

    // The range is the body length plus one and the position is the body length. The fill
    // therefore stops short of the end by a fraction.
    EXPECT_EQ(form->ProgressBar1->maximum(), static_cast<std::int64_t>(64 * piece.size()) + 1);
    EXPECT_EQ(form->ProgressBar1->position(), static_cast<std::int64_t>(64 * piece.size()));
    int fillChanges = 0;
    for (std::size_t i = 0; i < fills.size(); ++i)
        fillChanges += i == 0 || fills[i] != fills[i - 1];
    EXPECT_GT(fills.size(), 500u);
    EXPECT_GT(fillChanges, 100);
    EXPECT_GE(paintsInTransfer, 5u) << "the bar follows the transfer";
    EXPECT_LE(paintsInTransfer, 20u) << "not a paint per report or per pixel";
    // The last one, the full bar, may follow the one before at once.
    for (std::size_t i = 1; i + 1 < paintsInTransfer; ++i)
        EXPECT_GE(counter.times[i] - counter.times[i - 1], 45)
            << "paints " << i - 1 << " and " << i;
    // All but a fraction of the fill area (two pixels in from each side): N of N + 1.
    EXPECT_EQ(form->ProgressBar1->filledLength(), form->ProgressBar1->width() - 5);

    // What the screen shows once the loop has run is the whole bar drawn afresh.
    QTest::qWait(100);
    const QImage onScreen = form->screen()
                                ->grabWindow(form->winId())
                                .toImage()
                                .copy(form->ProgressBar1->geometry())
                                .convertToFormat(QImage::Format_RGB32);
    const QImage afresh =
        form->ProgressBar1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A screen grab after the loop has run must equal a fresh render of the bar, so no stale strip
    // remains.
    EXPECT_EQ(onScreen, afresh);
}

// A change held back is drawn by the timer once the time is up, not lost.
TEST_F(MainWindowTest, BarChangeHeldBackIsDrawnByTheTimer) {
    auto form = makeForm();
    showActive(*form);
    QApplication::processEvents();
    PaintCounter counter(*form->ProgressBar1);
    form->setProgressMaximum(1000);
    // With a maximum of 1000, a position of 999 is the end state and is painted at once, which
    // starts the throttling clock.
    form->setProgressPosition(999); // an end: drawn at once
    counter.times.clear();
    form->setProgressPosition(500);
    form->setProgressPosition(600);
    // Two changes soon after that paint are held back, and no paint comes from them yet.
    EXPECT_TRUE(counter.times.empty()) << "held back";
    QTest::qWait(100);
    // The two held changes lead to a single paint from the timer.
    EXPECT_EQ(counter.times.size(), 1u);
    // The fill area is the width less two pixels on each side. At a width of 249, 600 of 1000
    // gives 245 * 600 / 1000 = 147.
    EXPECT_EQ(form->ProgressBar1->filledLength(), (form->ProgressBar1->width() - 4) * 600 / 1000);
}

// The window while a handler works: painted, deaf to input, closable.
class BusyWindowTest : public MainWindowTest {
protected:
    // A window with one ticked row whose archive comes from address, unpacked into "out/".
    std::unique_ptr<TForm1> formForOnePackage(const std::string& address) {
        auto form = makeForm();
        form->setRows({"Package"});
        form->setTicked(0, true);
        // Gives the single row its server address and its local archive name.
        form->FileServerTable.set(1, address);
        form->FileLocalTable.set(1, "package.zip");
        form->setExtractionFolder(outFolder());
        // The output folder exists before any download, so extraction has somewhere to write.
        std::filesystem::create_directories(outFolder());
        return form;
    }
    std::string outFolder() const { return scratch.file("out"); }

    // The program's files left in a folder, temporary ones included.
    static std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        // Only leaf names are kept, from every depth, and they are sorted so the list compares
        // independently of directory order.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Lets the event loop deliver whatever is still queued, as it would after the handler.
    static void runTheLoopAWhile() {
        // Five waits of 20 ms let queued events and zero timers be delivered.
        for (int i = 0; i < 5; ++i)
            QTest::qWait(20);
    }

    // Posts a close request to the window, as the window system's close box does.
    static void postCloseRequest(TForm1& form) {
        // The event goes to the QWindow, not the widget, the way a window-system close request
        // arrives.
        QCoreApplication::postEvent(form.windowHandle(), new QCloseEvent);
    }
};

// Clicks made while a transfer runs come to the program as window-system events on its queue;
// they must be dropped, not handled once the handler has ended: a second "Download" would run
// the whole batch again.
TEST_F(BusyWindowTest, ClicksAndKeysDuringATransferHaveNoEffectAfterwards) {
    const std::string archive = test::ZipBuilder().file("readme.txt", "text").build();
    // Made while the transfer runs: "Download" and "Check for updates" clicked, a key typed
    // into the memo. Built here, posted from the server's thread when the request comes.
    std::vector<std::pair<QObject*, QEvent*>> input;
    // Atomic because the server thread increments it while the test thread reads it.
    std::atomic<int> packageRequests{0};
    LoopbackServer server([&](const std::string&) {
        if (packageRequests++ == 0) {
            // postEvent may be called from the server thread. Qt takes ownership of each event and
            // delivers it on the test thread's queue.
            for (const auto& [receiver, event] : input)
                QCoreApplication::postEvent(receiver, event);
        }
        // Ten bytes, a 300 ms pause, then the rest, so the posted events wait in the queue while
        // the transfer is still running.
        return test::Exchange{
            {test::Step::send("HTTP/1.1 200 OK\r\nContent-Length: " +
                              std::to_string(archive.size()) + "\r\n\r\n" + archive.substr(0, 10)),
             test::Step::delay(300), test::Step::send(archive.substr(10))}};
    });
    auto form = formForOnePackage(server.url("/package.zip"));
    showActive(*form);
    for (QWidget* button :
         {static_cast<QWidget*>(form->SpeedButton1), static_cast<QWidget*>(form->SpeedButton2)}) {
        const QPointF centre = QRectF(button->rect()).center();
        const QPointF global = button->mapToGlobal(centre);
        input.emplace_back(button, new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        input.emplace_back(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    }
    input.emplace_back(form->Memo1,
                       new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));

    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    runTheLoopAWhile();

    // A count of one proves the queued "Download" click was discarded instead of running the batch
    // a second time.
    EXPECT_EQ(packageRequests, 1) << "the batch ran again";
    EXPECT_EQ(memoLines(*form), QStringList{"[+] Package Downloaded"});
    EXPECT_EQ(test::readFile(outFolder() + "/readme.txt"), "text");
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('|').toStdString();
    EXPECT_TRUE(form->isVisible());

    // Once the handler has ended, the window takes clicks again.
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    // A fresh click after the handler has ended reaches the server again.
    EXPECT_EQ(packageRequests, 2);
}

// A close request while the server is slow to send the rest ends the transfer at once; the
// file, first extended to the announced size, keeps only the bytes received, as after Ctrl+C in
// korvane-cli, and the window closes.
TEST_F(BusyWindowTest, CloseRequestDuringATransferEndsItWithTheFileCutBack) {
    std::string body(1 << 20, '\0');
    // A varied byte pattern, so a cut at the wrong offset or a misplaced block shows in the
    // comparison.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    constexpr std::size_t kSentFirst = 100000;
    LoopbackServer server([&](const std::string&) {
        return test::Exchange{
            {test::Step::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body.substr(0, kSentFirst)),
             test::Step::delay(30000), test::Step::send(body.substr(kSentFirst))}};
    });
    auto form = formForOnePackage(server.url("/package.zip"));
    showActive(*form);
    std::int32_t lastReport = 0;
    form->IdHTTP1.OnWork = [&](net::TIdHTTP& sender, net::TWorkMode mode, std::int32_t count) {
        // Posts the close once, when the reported count first passes 64 KiB, well inside the
        // 100000 bytes sent before the pause.
        if (lastReport < 65536 && count >= 65536)
            postCloseRequest(*form);
        lastReport = count;
        form->IdHTTP1Work(sender, mode, count);
    };

    const auto started = std::chrono::steady_clock::now();
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    const auto took = std::chrono::steady_clock::now() - started;

    // Less than 15 s against a 30 s server pause shows the close cut the wait short.
    EXPECT_LT(took, std::chrono::seconds(15)) << "the transfer waited for the server's rest";
    EXPECT_FALSE(form->isVisible()) << "the window closes once the work has ended";
    EXPECT_TRUE(prompts.errors.isEmpty()) << "no confirmation, no error";
    EXPECT_TRUE(prompts.messages.isEmpty());
    // Received beside the archive's place, which only a whole transfer takes.
    const std::string kept = test::readFile(programFolder() + "package.zip.part");
    EXPECT_FALSE(std::filesystem::exists(programFolder() + "package.zip"));
    // The kept file holds at least every byte reported and no more than was sent before the pause.
    EXPECT_GE(kept.size(), static_cast<std::size_t>(lastReport));
    EXPECT_LE(kept.size(), kSentFirst) << "cut back to the bytes received";
    EXPECT_EQ(kept, body.substr(0, kept.size()));
    EXPECT_TRUE(memoLines(*form).isEmpty()) << "no log line for a transfer that did not end";
    EXPECT_EQ(filesIn(outFolder()), std::vector<std::string>{}) << "nothing extracted";
}

// A close request while the archive is unpacked stops the extraction: the entry in hand and
// the ones after it leave nothing behind, neither a part of a file nor a temporary file.
TEST_F(BusyWindowTest, CloseRequestDuringAnExtractionLeavesNoPartialFile) {
    // A 96 MiB entry makes extraction slow enough to wait, giving WhileWaiting a chance to run.
    const std::string big(96 << 20, '\0');
    const std::string archive = test::ZipBuilder()
                                    .file("first.txt", "first")
                                    .file("big.bin", big)
                                    .file("last.txt", "last")
                                    .build();
    LoopbackServer server(LoopbackServer::fixedBody(archive));
    auto form = formForOnePackage(server.url("/package.zip"));
    showActive(*form);
    // With one thread, first.txt, big.bin and last.txt are extracted in that order.
    form->ZipMaster1.setEngineThreads(1); // entries in archive order
    // A file already in place is replaced only by a whole new one.
    test::writeFile(outFolder() + "/last.txt", "old");
    // The original WhileWaiting is kept and called on every pass, so the window goes on being
    // serviced.
    const std::function<void()> keepAlive = form->ZipMaster1.WhileWaiting;
    bool closeSent = false;
    form->ZipMaster1.WhileWaiting = [&] {
        if (!closeSent) {
            closeSent = true;
            postCloseRequest(*form);
            // Delivers the posted close at once, while extraction is still waiting.
            QCoreApplication::sendPostedEvents(form->windowHandle(), QEvent::Close);
        }
        keepAlive();
    };

    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);

    EXPECT_TRUE(closeSent) << "the extraction never waited";
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(prompts.errors.isEmpty());
    EXPECT_TRUE(prompts.messages.isEmpty()) << "a stop is no failure to report";
    EXPECT_EQ(memoLines(*form), QStringList{"[+] Package Downloaded"});
    const std::vector<std::string> left = filesIn(outFolder());
    for (const std::string& name : left)
        EXPECT_FALSE(name.starts_with(".korvane-")) << name << ": a temporary file";
    EXPECT_TRUE(std::find(left.begin(), left.end(), "big.bin") == left.end())
        << "the entry in hand was stopped inside, and nothing of it stays";
    // last.txt still holding "old" proves it was neither replaced nor truncated by an entry that
    // never started.
    EXPECT_EQ(test::readFile(outFolder() + "/last.txt"), "old") << "the later entry never came";
    // first.txt may or may not have been written before the stop, but if it is there it must be
    // whole.
    if (std::find(left.begin(), left.end(), "first.txt") != left.end()) {
        EXPECT_EQ(test::readFile(outFolder() + "/first.txt"), "first");
    }
}

// An expose while the server is slow is answered during the transfer, with the bar whole on
// screen, not only the strips the progress steps paint.
TEST_F(BusyWindowTest, ExposeDuringATransferIsAnsweredWithTheWholeBar) {
    const std::string body(1 << 20, 'b');
    LoopbackServer server([&](const std::string&) {
        return test::Exchange{
            {test::Step::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body.substr(0, 300000)),
             test::Step::delay(400), test::Step::send(body.substr(300000))}};
    });
    auto form = makeForm();
    showActive(*form);
    QApplication::processEvents();

    struct ExposeWatch : QObject {
        TForm1* form = nullptr;
        std::int64_t atPosition = -1;
        QImage onScreen;
        QImage afresh;
        bool eventFilter(QObject*, QEvent* event) override {
            // Records the bar position when the first expose is delivered, which shows whether it
            // was answered during the transfer.
            if (event->type() == QEvent::Expose && atPosition < 0)
                atPosition = form->ProgressBar1->position();
            return false;
        }
    } watch;
    watch.form = form.get();
    form->windowHandle()->installEventFilter(&watch);
    bool posted = false;
    std::int64_t positionAtCheck = -1;
    form->IdHTTP1.OnWork = [&](net::TIdHTTP& sender, net::TWorkMode mode, std::int32_t count) {
        form->IdHTTP1Work(sender, mode, count);
        if (!posted) {
            posted = true;
            // The first report posts an expose for the whole window, which the transfer must
            // answer before it ends.
            QCoreApplication::postEvent(form->windowHandle(),
                                        new QExposeEvent(QRegion(form->rect())));
        } else if (watch.atPosition >= 0 && watch.onScreen.isNull()) {
            // What the window holds for the bar once the expose is answered.
            positionAtCheck = form->ProgressBar1->position();
            // A later report grabs the window's on-screen bar once the expose has been answered
            // and compares it with a fresh render.
            watch.onScreen = form->screen()
                                 ->grabWindow(form->winId())
                                 .toImage()
                                 .copy(form->ProgressBar1->geometry())
                                 .convertToFormat(QImage::Format_RGB32);
            watch.afresh =
                form->ProgressBar1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        }
    };
    FileStream file = createFileForWriting(scratch.file("body.bin"));
    form->IdHTTP1.Get(server.url("/body.bin"), file);
    file.close();

    ASSERT_GE(watch.atPosition, 0) << "the expose was not answered during the transfer";
    // A position below the body size shows the expose was handled mid-transfer.
    EXPECT_LT(watch.atPosition, static_cast<std::int64_t>(body.size()))
        << "answered only after the transfer";
    ASSERT_FALSE(watch.onScreen.isNull());
    EXPECT_LT(positionAtCheck, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(watch.onScreen, watch.afresh) << "the bar on screen is not the whole bar";
}

TEST_F(MainWindowTest, MemoShowsEachNewLineAlsoWhenScrolledUp) {
    auto form = makeForm();
    showActive(*form);
    for (int i = 0; i < 12; ++i)
        form->appendLog("[+] Row " + std::to_string(i) + " Downloaded");
    QScrollBar& scroll = *form->Memo1->verticalScrollBar();
    ASSERT_GT(scroll.maximum(), 0) << "the memo holds more than fits";
    const auto lastLineShown = [&] {
        QTextCursor end(form->Memo1->document());
        end.movePosition(QTextCursor::End);
        // The end cursor's rectangle inside the viewport means the last line is in view.
        return form->Memo1->viewport()->rect().contains(form->Memo1->cursorRect(end));
    };
    EXPECT_TRUE(lastLineShown());

    scroll.setValue(0); // the user scrolled up to read the first lines
    // A 120-character line wraps, so the scroll must reach the last wrapped part, not just the
    // start of the line.
    form->appendLog("[+] " + std::string(120, 'W') + " Downloaded"); // wraps
    EXPECT_TRUE(lastLineShown()) << "the new line is out of sight";
    EXPECT_EQ(memoLines(*form).size(), 13);
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << "no scroll bars";
}

// Each row is one line of text high; the check box has to fit it, not lose its top edge.
TEST_F(MainWindowTest, CheckBoxesAreDrawnWholeInTheirRows) {
    auto form = makeForm();
    showActive(*form);
    form->setRows({"Alpha", "Beta", "Gamma"});
    form->setTicked(1, true);
    QApplication::processEvents();
    QListWidget& list = *form->CheckListBox1;
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        QStyleOptionViewItem option;
        option.initFrom(list.viewport());
        option.rect = list.visualItemRect(list.item(row));
        option.features =
            QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        const QRect box =
            list.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &list);
        EXPECT_EQ(option.rect.height(), 13);
        // The indicator is 13 by 13, the same as the row height, and must lie wholly inside the
        // row.
        EXPECT_EQ(box.size(), QSize(13, 13));
        EXPECT_TRUE(option.rect.contains(box)) << "the box runs out of its row";
    }
    // The top edge of the first box is drawn in the first row, in the frame's colour, as
    // its left edge is.
    const QImage shown = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    option.rect = list.visualItemRect(list.item(0));
    // Asks for the indicator's place as in the loops above, this time without the text flag.
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect box =
        list.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &list);
    const QRgb leftEdge = shown.pixel(box.left(), box.center().y());
    // The left edge must differ from the box's inside, which shows a frame was drawn.
    EXPECT_NE(leftEdge, shown.pixel(box.center().x(), box.center().y())) << "no frame drawn";
    // The top edge must be drawn in the frame's colour, not cut off by the row above.
    EXPECT_EQ(shown.pixel(box.center().x(), box.top()), leftEdge) << "the top edge is missing";
}

TEST_F(MainWindowTest, AboutWindowIsADialogForTheMainWindowWithoutCaptionButtons) {
    auto form = makeForm();
    showActive(*form);
    // The form owns the about window, which is what makes it a child dialog of the main window.
    auto* about = new TForm2(form.get());
    form->setForm2(about);
    bool checked = false;
    whenModal([&](QWidget& modal) {
        ASSERT_EQ(&modal, about);
        EXPECT_EQ(about->windowType(), Qt::Dialog);
        EXPECT_FALSE(about->windowFlags() & (Qt::WindowMinMaxButtonsHint |
                                             Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
        ASSERT_NE(about->windowHandle(), nullptr);
        // The transient parent is the main window's QWindow, so the window system keeps the dialog
        // above it.
        EXPECT_EQ(about->windowHandle()->transientParent(), form->windowHandle());
        EXPECT_EQ(about->minimumSize(), about->maximumSize()) << "nothing to maximise";
        checked = true;
        QTest::mouseClick(about->findChild<QAbstractButton*>("SpeedButton1"), Qt::LeftButton);
    });
    QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
    EXPECT_TRUE(checked);
}

// A window manager may still offer to minimise it; the main window must not stay blocked
// behind a modal window that is not on screen.
TEST_F(MainWindowTest, MinimisingTheAboutWindowClosesItAndFreesTheMainWindow) {
    auto form = makeForm();
    showActive(*form);
    auto* about = new TForm2(form.get());
    form->setForm2(about);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        bool minimised = false;
        whenModal([&](QWidget& modal) {
            ASSERT_EQ(&modal, about);
            EXPECT_FALSE(about->isMinimized()) << "it came back minimised";
            // Minimising from inside the modal loop must end that loop, and the dialog must come
            // back normal next round.
            about->setWindowState(about->windowState() | Qt::WindowMinimized);
            minimised = true;
        });
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
        EXPECT_TRUE(minimised);
        EXPECT_FALSE(about->isVisible());
        // No modal window may remain, so the main window takes input again.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the main window is blocked";
        EXPECT_FALSE(form->isMinimized());
    }
}
} // namespace
} // namespace korvane::ui
