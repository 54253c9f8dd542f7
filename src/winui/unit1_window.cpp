/*
 * Builds the main window's controls and serves the routines' view of them. Every button click
 * passes through handle(). It marks the window busy, shows escaping exceptions through the
 * prompts, drops input queued meanwhile, and carries out a close requested during the work once
 * the outermost handler ends. The progress bar is throttled: showProgress asks barRepaint whether
 * to draw now, after a timer, or not at all, and drawProgress records what was drawn and when. The
 * check list's rows keep their original bytes in m_rowBytes, and the folder browser hands back
 * paths in the ANSI code page or refuses them.
 */
#include "winui/unit1_window.h"

#include "support/windows_text.h"
#include "winui/dpi.h"
#include "winui/pictures.h"
#include "winui/prompts.h"
#include "winui/shown_text.h"
#include "winui/unit2.h"
#include "winui/window_basics.h"

#include <commctrl.h>
#include <shlobj.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace korvane::winui {
namespace {

constexpr FormDescription kForm1{L"TForm1", "Korvane for GP2X", TCustomForm1::kClientWidth,
                                 TCustomForm1::kClientHeight, true};
constexpr const char* kFolderTitle = "Select a folder";
// The timer id that showProgress sets and WM_TIMER checks.
constexpr UINT_PTR kBarTimer = 1;

// Throws when the control cannot be made; the font is set without a redraw.
HWND createChild(HWND parent, DWORD exStyle, const wchar_t* className, DWORD style, RECT where,
                 int id, HFONT font) {
    HWND child = CreateWindowExW(
        exStyle, className, nullptr, WS_CHILD | WS_VISIBLE | style, where.left, where.top,
        where.right - where.left, where.bottom - where.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (child == nullptr)
        throw std::runtime_error("Cannot create a control of the main window");
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return child;
}

} // namespace

// Handle() and Font() are usable in these initialisers because the TForm base is built before any
// member. Each button's lambda runs its click through handle().
TCustomForm1::TCustomForm1(HINSTANCE instance, HWND applicationWindow, Prompts& prompts)
    : TForm(instance, applicationWindow, kForm1),
      ProgressBar1(createChild(Handle(), 0, PROGRESS_CLASSW, 0, bounds(16, 352, 249, 17),
                               kProgressBar1Id, Font())),
      CheckListBox1(Handle(), kCheckListBox1Id, bounds(8, 56, 425, 193), Font()),
      SpeedButton2(bounds(8, 8, 337, 41), L"Check for updates [ ONLINE ]", instance,
                   speedButtonGlyphName(2), [this] { handle([this] { SpeedButton2Click(); }); }),
      Bevel1(bounds(8, 320, 425, 57)), Label1(Font(), 16, 336, L"Downloading Progress:"),
      Memo1(createChild(Handle(), WS_EX_CLIENTEDGE, L"EDIT",
                        WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                        bounds(8, 384, 425, 65), kMemo1Id, Font())),
      SpeedButton1(bounds(280, 328, 145, 41), L"Download", instance, speedButtonGlyphName(1),
                   [this] { handle([this] { SpeedButton1Click(); }); }),
      SpeedButton3(bounds(352, 8, 81, 41), L"About", instance, speedButtonGlyphName(3),
                   [this] { handle([this] { SpeedButton3Click(); }); }),
      Edit1(createChild(Handle(), WS_EX_CLIENTEDGE, L"EDIT",
                        WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, bounds(16, 283, 249, 21),
                        kEdit1Id, Font())),
      Label2(Font(), 16, 264, L"Folder to extract the emulators:"),
      SpeedButton4(bounds(280, 264, 145, 41), L"Select Folder", instance, speedButtonGlyphName(4),
                   [this] { handle([this] { SpeedButton4Click(); }); }),
      Bevel2(bounds(8, 256, 425, 57)), m_prompts(prompts) {
    // The graphic controls in the window's creation order, which is their painting order.
    addGraphicControl(SpeedButton2);
    addGraphicControl(Bevel1);
    addGraphicControl(Label1);
    addGraphicControl(SpeedButton1);
    addGraphicControl(SpeedButton3);
    addGraphicControl(Label2);
    addGraphicControl(Bevel2);
    addGraphicControl(SpeedButton4);
    // Each child is registered with the same design bounds it was created with.
    addChildWindow(ProgressBar1, bounds(16, 352, 249, 17));
    addChildWindow(CheckListBox1.Handle(), bounds(8, 56, 425, 193));
    addChildWindow(Memo1, bounds(8, 384, 425, 65));
    addChildWindow(Edit1, bounds(16, 283, 249, 21));
    // Runs once every graphic control and child window has been registered.
    applyDpi();

    // The range starts at 0–100 with an empty bar; drawProgress changes it later only when
    // barSetting differs.
    SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 100);
    SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
    // The log is not cut at the edit control's default 30000 characters.
    SendMessageW(Memo1, EM_SETLIMITTEXT, 0, 0);
}

TCustomForm1::~TCustomForm1() {
    destroyHandle();
}

void TCustomForm1::handle(const std::function<void()>& handler) {
    // The previous busy state is saved so that a handler nested inside another leaves the window
    // busy when it returns.
    const bool wasBusy = std::exchange(m_busy, true);
    try {
        handler();
    } catch (const CloseRequested&) {
        // The work has ended with its clean-up; the window closes below.
    } catch (const std::exception& error) {
        // Once a close is pending, a failure of the interrupted work is not shown.
        if (!m_pump.closeRequested())
            showException(m_prompts, error);
    }
    // Clicks and keys made during the handler are dropped now, not replayed after it.
    if (IsWindowVisible(Handle()))
        m_pump.drain();
    m_busy = wasBusy;
    // Only the outermost handler carries out the pending close.
    if (!m_busy && m_pump.closeRequested())
        closeRequested();
}

void TCustomForm1::SpeedButton3Click() {
    // Nothing happens while m_form2 is null.
    if (m_form2 != nullptr)
        m_form2->ShowModal();
}

void TCustomForm1::SpeedButton4Click() {
    std::optional<std::string> folder;
    try {
        folder = m_prompts.browseForFolder(kFolderTitle);
    } catch (const FolderRefused&) {
        // No folder was chosen, as after a cancel; the error display says why.
        setExtractionFolder({});
        // The field is cleared first, then the refusal is rethrown for handle() to show.
        throw;
    }
    // A cancel gives an empty string, which also clears the field.
    setExtractionFolder(folder.value_or(std::string()));
}

void TCustomForm1::dpiApplied() {
    CheckListBox1.setDpi(Dpi());
}

void TCustomForm1::closeRequested() {
    // During a handler, the close is only recorded; handle() completes it when the work ends.
    if (m_busy) {
        m_pump.requestClose();
        return;
    }
    Hide();
    // Hides the window first, then ends the message loop.
    PostQuitMessage(0);
}

LRESULT TCustomForm1::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MEASUREITEM:
        // Sent while the list is being created, before CheckListBox1 is there to ask.
        if (wParam == kCheckListBox1Id) {
            reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = scaled(kLineHeight, Dpi());
            return TRUE;
        }
        break;
    case WM_TIMER:
        // The held-back repaint that showProgress scheduled.
        if (wParam == kBarTimer) {
            drawProgress();
            return 0;
        }
        break;
    case WM_DRAWITEM:
        if (wParam == kCheckListBox1Id) {
            CheckListBox1.drawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
        // Memo1 and Edit1 in cl3DLight; read-only edits ask with WM_CTLCOLORSTATIC.
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        // Other controls keep the default colours.
        if (id == kMemo1Id || id == kEdit1Id) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(COLOR_3DLIGHT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_3DLIGHT));
        }
        break;
    }
    default:
        break;
    }
    return TForm::WndProc(message, wParam, lParam);
}

int TCustomForm1::rowCount() const {
    return CheckListBox1.count();
}

std::string TCustomForm1::rowText(int row) const {
    // Throws std::out_of_range for a row outside the kept bytes; m_rowBytes mirrors the list's
    // rows.
    if (row < 0 || row >= static_cast<int>(m_rowBytes.size()))
        throw std::out_of_range("check list row " + std::to_string(row));
    return m_rowBytes[static_cast<size_t>(row)];
}

bool TCustomForm1::isTicked(int row) const {
    return CheckListBox1.checked(row);
}

void TCustomForm1::setRows(const std::vector<std::string>& names) {
    // The bytes are stored first. If the list rejects the rows, both are emptied and the error is
    // rethrown, so they never disagree.
    m_rowBytes = names;
    try {
        CheckListBox1.setRows(names);
    } catch (...) {
        // No rows rather than rows whose bytes are not kept.
        m_rowBytes.clear();
        CheckListBox1.setRows({});
        throw;
    }
}

void TCustomForm1::setTicked(int row, bool ticked) {
    CheckListBox1.setChecked(row, ticked);
}

void TCustomForm1::setProgressMaximum(std::int64_t maximum) {
    m_progressMaximum = maximum;
    showProgress();
}

void TCustomForm1::setProgressPosition(std::int64_t position) {
    m_progressPosition = position;
    showProgress();
}

namespace {

int barWidth(HWND bar) {
    RECT client;
    GetClientRect(bar, &client);
    // The client rectangle starts at 0, so right is the width.
    return client.right;
}

} // namespace

void TCustomForm1::showProgress() {
    const std::uint64_t since = GetTickCount64() - m_barDrawn;
    switch (barRepaint(m_barLength, barSetting(m_progressMaximum, m_progressPosition),
                       barWidth(ProgressBar1), since)) {
    case BarRepaint::none:
        break;
    case BarRepaint::now:
        drawProgress();
        break;
    case BarRepaint::later:
        // The busy pump or the message loop runs the timer.
        if (!m_barHeldBack)
            SetTimer(Handle(), kBarTimer, static_cast<UINT>(kBarInterval - since), nullptr);
        m_barHeldBack = true;
        break;
    }
}

void TCustomForm1::drawProgress() {
    // The pending timer is stopped, so it does not redraw what has just been drawn.
    if (m_barHeldBack)
        KillTimer(Handle(), kBarTimer);
    m_barHeldBack = false;
    // The control draws itself at once on each of these, even without a message loop.
    const BarSetting setting = barSetting(m_progressMaximum, m_progressPosition);
    // PBM_GETRANGE with FALSE returns the high limit. Only changed values are sent, so an
    // unchanged bar is not redrawn.
    if (SendMessageW(ProgressBar1, PBM_GETRANGE, FALSE, 0) != setting.maximum)
        SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, setting.maximum);
    if (SendMessageW(ProgressBar1, PBM_GETPOS, 0, 0) != setting.position)
        SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(setting.position), 0);
    // The filled length and time are what barRepaint compares against next.
    m_barLength = filledLength(barWidth(ProgressBar1), setting);
    m_barDrawn = GetTickCount64();
}

void TCustomForm1::appendLog(const std::string& line) {
    const int length = GetWindowTextLengthW(Memo1);
    // Puts the caret at the end, so the replacement appends.
    SendMessageW(Memo1, EM_SETSEL, static_cast<WPARAM>(length), length);
    // CRLF goes only between lines, never before the first.
    const std::wstring text = (length > 0 ? L"\r\n" : L"") + shownText(line);
    SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(Memo1, EM_SCROLLCARET, 0, 0);
}

std::string TCustomForm1::extractionFolder() const {
    return m_folderBytes;
}

void TCustomForm1::setExtractionFolder(const std::string& folder) {
    // The routines get the exact bytes; the field shows them by shownText's rule.
    m_folderBytes = folder;
    SetWindowTextW(Edit1, shownText(folder).c_str());
}

void TCustomForm1::showMessage(const std::string& text) {
    m_prompts.showMessage(text);
}

namespace {

// Opens the browser over the window it was asked for; it would open by its owner, the hidden
// application window at the screen's centre, and run off a small screen.
int CALLBACK placeBrowser(HWND dialog, UINT message, LPARAM, LPARAM over) {
    // lParam carries the window given in request.lParam.
    if (message == BFFM_INITIALIZED)
        placeOver(dialog, reinterpret_cast<HWND>(over));
    return 0;
}

std::string refusal(const std::wstring& path) {
    // The path is in UTF-8 and the rest is ASCII, so shownText displays the whole message as
    // UTF-8, including the characters the code page lacks.
    return "The folder \"" + windows::utf8FromWide(path) +
           "\" cannot be used: its name holds characters that the system's code page (" +
           std::to_string(GetACP()) +
           ") cannot write, and Korvane writes paths in that code page. Choose another "
           "folder, or one whose name holds none of them.";
}

} // namespace

std::optional<std::string> BrowseForFolder(HWND applicationWindow, HWND over,
                                           const std::string& title) {
    char displayName[MAX_PATH + 1];
    BROWSEINFOA request;
    std::memset(&request, 0, sizeof request);
    request.hwndOwner = applicationWindow;
    request.pszDisplayName = displayName;
    request.lpszTitle = title.c_str();
    // Only file-system folders can be chosen.
    request.ulFlags = BIF_RETURNONLYFSDIRS;
    // Only to place it: nothing is preselected.
    request.lpfn = &placeBrowser;
    request.lParam = reinterpret_cast<LPARAM>(over);
    PIDLIST_ABSOLUTE item = SHBrowseForFolderA(&request);
    // Null means the user cancelled.
    if (item == nullptr)
        return std::nullopt;
    // The path in full, not as the 8-bit call would give it: a best fit ("Lukasz" for
    // "Łukasz") names another folder, which the download would then create.
    wchar_t path[MAX_PATH + 1];
    // The buffer is MAX_PATH + 1 characters; the call needs at least MAX_PATH.
    const BOOL converted = SHGetPathFromIDListW(item, path);
    // The shell allocates the item list, so it is freed with CoTaskMemFree whether or not the
    // conversion worked.
    CoTaskMemFree(item);
    if (!converted)
        return std::nullopt;
    // The length is bounded by the buffer, so an unterminated result cannot run past it.
    const std::wstring folder(path, wcsnlen(path, MAX_PATH + 1));
    // A path that fitsAnsi rejects is refused with an explanation instead of being returned
    // altered.
    if (!windows::fitsAnsi(folder))
        throw FolderRefused(refusal(folder));
    return windows::ansiFromWide(folder);
}

} // namespace korvane::winui
