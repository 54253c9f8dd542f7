#pragma once

#include "support/bar_setting.h"
#include "support/error.h"
#include "support/main_view.h"
#include "winui/busy_pump.h"
#include "winui/check_list.h"
#include "winui/forms.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::winui {

class Prompts;
class TForm2;

// Form1's child windows; the speed buttons, bevels and labels are drawn on its surface.
enum Form1ControlId : int {
    kProgressBar1Id = 100,
    kCheckListBox1Id = 101,
    kMemo1Id = 102,
    kEdit1Id = 103,
};

// The main window without the components it hands to the routines: its controls, the
// MainView they implement, and the handlers that need nothing but the window. TForm1 adds the
// HTTP client, the ZIP component, the two tables and the handlers that call the routines.
// Errors that leave a handler go to the error display.
class TCustomForm1 : public TForm, public MainView {
public:
    TCustomForm1(HINSTANCE instance, HWND applicationWindow, Prompts& prompts);
    ~TCustomForm1() override;

    HWND ProgressBar1;
    TCheckListBox CheckListBox1;
    TSpeedButton SpeedButton2;
    TBevel Bevel1;
    TLabel Label1;
    HWND Memo1;
    TSpeedButton SpeedButton1;
    TSpeedButton SpeedButton3;
    HWND Edit1;
    TLabel Label2;
    TSpeedButton SpeedButton4;
    TBevel Bevel2;

    // "Download" and "Check for updates [ ONLINE ]": the routines.
    virtual void SpeedButton1Click() = 0;
    virtual void SpeedButton2Click() = 0;
    // "About": shows the About window modally.
    void SpeedButton3Click();
    // "Select Folder": Edit1 shows the folder picked, or is emptied.
    void SpeedButton4Click();

    // The About window that SpeedButton3Click shows; created after this window.
    void setForm2(TForm2* form) { m_form2 = form; }

    // MainView. Row texts, the log and the folder are kept as the bytes given and shown by
    // shownText's rule, as the boxes show messages.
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
    // Runs a handler; an error leaving it goes to the error display. A close asked for while
    // it runs ends its work and then closes the window.
    void handle(const std::function<void()>& handler);
    // From the work's progress reports and waits: keeps the windows painted; throws
    // CloseRequested once a close was asked for.
    void keepAlive() { m_pump.keepAlive(); }
    Prompts& prompts() { return m_prompts; }

    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void dpiApplied() override;
    // Closing the main window ends the message loop, and with it the program; during a
    // handler, once its work has ended.
    void closeRequested() override;

private:
    // The bar by the rule both windows share (barRepaint): the control is told, and so draws,
    // only when its fill's length changes, at once or from a timer when kBarInterval is up.
    void showProgress();
    void drawProgress();

    Prompts& m_prompts;
    BusyPump m_pump;
    bool m_busy = false;
    TForm2* m_form2 = nullptr;
    std::vector<std::string> m_rowBytes;
    std::string m_folderBytes;
    std::int64_t m_progressMaximum = 100;
    std::int64_t m_progressPosition = 0;
    int m_barLength = 0;          // the fill's length when the control was last told
    std::uint64_t m_barDrawn = 0; // when, in GetTickCount64's milliseconds
    bool m_barHeldBack = false;   // the timer runs for a change not drawn yet
};

// A folder the user chose that the program cannot take: the message says which and why.
class FolderRefused : public Error {
public:
    using Error::Error;
};

// The folder chooser: the shell's folder browser, owned by the application window and opened
// over the window `over` (wholly on its monitor), showing the whole namespace from the desktop
// down with nothing preselected, where only file-system folders can be confirmed. Answers the
// folder's path in the ANSI code page, or nothing when the user cancelled or the item has no
// file-system path. A folder whose path that code page cannot write is refused (FolderRefused)
// rather than taken as a look-alike, which would name another folder.
std::optional<std::string> BrowseForFolder(HWND applicationWindow, HWND over,
                                           const std::string& title);

} // namespace korvane::winui
