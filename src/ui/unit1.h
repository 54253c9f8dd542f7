#pragma once

#include "archive/zip_master.h"
#include "catalogue/file_table.h"
#include "net/http_client.h"
#include "support/main_view.h"
#include "ui/busy_pump.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QShowEvent;

namespace korvane::ui {

class Prompts;
class TBevel;
class TForm2;
class TProgressBar;
class TSpeedButton;

// Where the window's routines fetch and store.
struct Form1Settings {
    std::string catalogueAddress;
    std::string programFolder; // ends with a separator
    // Why korvane.ini could not be used, shown by the error display once the window is built.
    std::string settingsProblem;
};
// The program's: the catalogue host from the command line's --server, else korvane.ini's in
// the program folder, else the built-in one.
Form1Settings startSettings(const std::optional<std::string>& server);

// The main window. Its controls are public, as a form's designed members are; the handlers
// are thin calls of the routines, and errors leaving them go to the error display. While a
// handler works, the window is painted and answers the window system, the user's input is
// dropped, and a close request ends the work and then the window.
class TForm1 : public QWidget, public MainView {
    Q_OBJECT

public:
    TForm1(Prompts& prompts, Form1Settings settings, QWidget* parent = nullptr);
    ~TForm1() override;

    net::TIdHTTP IdHTTP1;
    TProgressBar* ProgressBar1 = nullptr;
    QListWidget* CheckListBox1 = nullptr;
    TSpeedButton* SpeedButton2 = nullptr;
    TBevel* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TSpeedButton* SpeedButton3 = nullptr;
    archive::TZipMaster ZipMaster1;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label2 = nullptr;
    TSpeedButton* SpeedButton4 = nullptr;
    TBevel* Bevel2 = nullptr;

    void IdHTTP1Work(net::TIdHTTP& Sender, net::TWorkMode AWorkMode, std::int32_t AWorkCount);
    void SpeedButton1Click();
    void SpeedButton2Click();
    void FormCreate();
    void SpeedButton3Click();
    void SpeedButton4Click();

    // The About window that SpeedButton3Click shows; created after this window.
    void setForm2(TForm2* form) { m_form2 = form; }

    // The process-wide tables the routines share.
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;

    // MainView. Row texts are kept as the bytes given; the list shows them decoded.
    int rowCount() const override;
    std::string rowText(int row) const override;
    bool isTicked(int row) const override;
    void setRows(const std::vector<std::string>& names) override;
    void setTicked(int row, bool ticked) override;
    void setProgressMaximum(std::int64_t maximum) override;
    void setProgressPosition(std::int64_t position) override;
    void appendLog(const std::string& line) override;
    std::string extractionFolder() const override;
    void setExtractionFolder(const std::string& folder) override;
    void showMessage(const std::string& text) override;

    static constexpr int kClientWidth = 441;
    static constexpr int kClientHeight = 455;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    // Throws std::out_of_range for a row the list does not hold.
    QListWidgetItem& row(int row) const;
    // Runs a handler; an error leaving it goes to the error display.
    void handle(void (TForm1::*handler)());

    Prompts& m_prompts;
    Form1Settings m_settings;
    TForm2* m_form2 = nullptr;
    std::string m_folderBytes; // Edit1's text as the routines gave it
    bool m_placed = false;
    BusyPump m_pump;
    bool m_busy = false; // a handler runs
};

// The folder chooser: the folder picked in the browser, or nothing when the user cancelled
// or picked an item without a file-system path.
std::optional<QString> BrowseForFolder(Prompts& prompts, const QString& title);

} // namespace korvane::ui
