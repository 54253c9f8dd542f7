// The real main window under wine: its frame and layout, the tab order, the speed buttons, the
// check list, what the MainView does to the controls, and the handlers' error display. The
// routines' two handlers are stood in for; the boxes are answered in advance.
#include "winui_test_support.h"

#include "support/error.h"
#include "winui/check_list.h"
#include "winui/pictures.h"
#include "winui/unit1_window.h"
#include "winui/unit2.h"
#include "winui/window_basics.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Tests the main window as a TestForm1 that counts the clicks reaching its two routine handlers
// and can run a handler given to it, with ScriptedPrompts taking the boxes and answering them from
// queues filled in advance. The fixture builds and shows a new form for each test and, on
// teardown, destroys it and drains the queue. Most checks read state back through Win32 itself:
// window styles, control messages, GetDlgItem and pixels captured from the client area. PrintTo
// and operator== let gtest compare RECTs and print them; both are declared in the global
// namespace, where argument-dependent lookup finds them for the global RECT type.
static void PrintTo(const RECT& r, std::ostream* out) {
    *out << "{" << r.left << ", " << r.top << ", " << r.right - r.left << " x " << r.bottom - r.top
         << "}";
}
// EqualRect compares all four coordinates, so a control of the right size at the wrong place still
// fails.
static bool operator==(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != FALSE;
}

namespace korvane::winui::test {
namespace {

// prompts is declared before form, so it is built first and destroyed after the form that was
// given it.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TestForm1>(prompts);
        form->Show();
        bringToFront(form->Handle());
    }
    // Destroying the form posts messages; pumping them here keeps them out of the next test's
    // queue.
    void TearDown() override {
        form.reset();
        processMessages();
    }

    // Looks a child up by its control id; the result is null when no child has that id.
    HWND item(int id) const { return GetDlgItem(form->Handle(), id); }
    // Speed buttons have no window of their own and are drawn by the form, so the click goes to
    // the form at the button's centre in client coordinates.
    void click(const TGraphicControl& control) {
        postClick(form->Handle(), centre(control.BoundsRect));
    }

    ScriptedPrompts prompts;
    std::unique_ptr<TestForm1> form;
};

TEST_F(MainWindowTest, WindowHasItsCaptionSizeBorderAndColour) {
    HWND window = form->Handle();
    EXPECT_EQ(windowClass(window), "TForm1");
    EXPECT_EQ(windowText(window), "Korvane for GP2X");
    RECT client;
    GetClientRect(window, &client);
    // 441 x 455 is the client area; the frame around it depends on the system's metrics.
    EXPECT_EQ(client.right, 441);
    EXPECT_EQ(client.bottom, 455);

    // A tool window with a close box only, which the user cannot resize.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindow(window, GW_OWNER), application().Handle());

    // Centred on the screen.
    RECT frame;
    GetWindowRect(window, &frame);
    // The centre is (left + right) / 2, so the sum should equal the screen width; with a
    // 1024-pixel screen and a 447-pixel frame, left is 288 and right 735, a sum of 1023, hence the
    // tolerance of 1.
    EXPECT_NEAR(frame.left + frame.right, GetSystemMetrics(SM_CXSCREEN), 1);
    EXPECT_NEAR(frame.top + frame.bottom, GetSystemMetrics(SM_CYSCREEN), 1);

    // The button face where no control stands, and MAINICON.
    const Capture shot = captureClient(window);
    // (4, 52) lies left of every control and between SpeedButton2's bottom edge at 49 and the
    // list's top edge at 56; (438, 452) lies right of and below the memo.
    EXPECT_EQ(shot.at(4, 52), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(shot.at(438, 452), GetSysColor(COLOR_BTNFACE));
    EXPECT_NE(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)), nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)),
              LoadIconW(instance(), kMainIcon));
}

// After a Hide, Show keeps the position the window was moved to rather than centring it again.
TEST_F(MainWindowTest, ComesBackWhereItWasLeft) {
    HWND window = form->Handle();
    form->Hide();
    SetWindowPos(window, nullptr, 20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form->Show();
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, 20);
    EXPECT_EQ(frame.top, 30);
}

TEST_F(MainWindowTest, FontIsMsSansSerifElevenPixelsHigh) {
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(form->Font(), sizeof font, &font), 0);
    // A negative lfHeight asks for a character height of 11 pixels without internal leading;
    // tmHeight, checked below, includes the leading and gives the 13-pixel line that the list rows
    // use.
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
    // The face the system chose, and a line of it is the rows' 13 pixels.
    HDC dc = GetDC(form->Handle());
    HGDIOBJ old = SelectObject(dc, form->Font());
    wchar_t face[LF_FACESIZE];
    GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(form->Handle(), dc);
    EXPECT_STREQ(face, L"MS Sans Serif") << "the font is missing; labels will not fit";
    EXPECT_EQ(metrics.tmHeight, 13);
    // Each windowed child must hold the very font handle of the form, not an equal copy.
    for (int id : {kProgressBar1Id, kCheckListBox1Id, kMemo1Id, kEdit1Id}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(item(id), WM_GETFONT, 0, 0)), form->Font());
    }
}

TEST_F(MainWindowTest, EveryControlStandsAsTheWindowDescriptionSays) {
    struct Child {
        int id;
        const char* className;
        RECT where;
    };
    // Each rect reads as left, top, width and height, the way PrintTo prints one; 8 + 425 = 433
    // leaves an 8-pixel margin on both sides of the 441-pixel client area.
    const Child children[] = {
        {kProgressBar1Id, "msctls_progress32", rect(16, 352, 249, 17)},
        {kCheckListBox1Id, "ListBox", rect(8, 56, 425, 193)},
        {kMemo1Id, "Edit", rect(8, 384, 425, 65)},
        {kEdit1Id, "Edit", rect(16, 283, 249, 21)},
    };
    for (const Child& child : children) {
        SCOPED_TRACE(child.id);
        HWND window = item(child.id);
        ASSERT_NE(window, nullptr);
        // Class names are compared without regard to case, since the system may report them in
        // another case than they were registered with.
        EXPECT_STRCASEEQ(windowClass(window).c_str(), child.className);
        EXPECT_EQ(childRect(window), child.where);
    }
    // The handles the form exposes must be the same windows that are found by id.
    EXPECT_EQ(form->ProgressBar1, item(kProgressBar1Id));
    EXPECT_EQ(form->CheckListBox1.Handle(), item(kCheckListBox1Id));
    EXPECT_EQ(form->Memo1, item(kMemo1Id));
    EXPECT_EQ(form->Edit1, item(kEdit1Id));

    struct Drawn {
        const char* name;
        const TGraphicControl& control;
        RECT where;
    };
    // The labels' widths are those of their texts in MS Sans Serif.
    const Drawn drawn[] = {
        {"SpeedButton2", form->SpeedButton2, rect(8, 8, 337, 41)},
        {"Bevel1", form->Bevel1, rect(8, 320, 425, 57)},
        {"Label1", form->Label1, rect(16, 336, 109, 13)},
        {"SpeedButton1", form->SpeedButton1, rect(280, 328, 145, 41)},
        {"SpeedButton3", form->SpeedButton3, rect(352, 8, 81, 41)},
        {"Label2", form->Label2, rect(16, 264, 145, 13)},
        {"Bevel2", form->Bevel2, rect(8, 256, 425, 57)},
        {"SpeedButton4", form->SpeedButton4, rect(280, 264, 145, 41)},
    };
    // In the order the window creates them, which is the order they are painted in.
    ASSERT_EQ(form->graphicControls().size(), std::size(drawn));
    for (size_t i = 0; i < std::size(drawn); ++i) {
        SCOPED_TRACE(drawn[i].name);
        // Compared by address, so the entry must be the form's own member and not a copy of it.
        EXPECT_EQ(form->graphicControls()[i], &drawn[i].control);
        EXPECT_EQ(drawn[i].control.BoundsRect, drawn[i].where);
    }
    EXPECT_EQ(form->SpeedButton2.Caption, L"Check for updates [ ONLINE ]");
    EXPECT_EQ(form->SpeedButton1.Caption, L"Download");
    EXPECT_EQ(form->SpeedButton3.Caption, L"About");
    EXPECT_EQ(form->SpeedButton4.Caption, L"Select Folder");
    EXPECT_EQ(form->Label1.Caption, L"Downloading Progress:");
    EXPECT_EQ(form->Label2.Caption, L"Folder to extract the emulators:");
}

TEST_F(MainWindowTest, ControlSettingsAtStart) {
    HWND bar = form->ProgressBar1;
    // With TRUE, PBM_GETRANGE returns the low end and with FALSE the high end; 0 to 100 is the
    // control's default.
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);

    // The horizontal scroll bar is there once rows need it (see the column test).
    const auto listStyle =
        static_cast<DWORD>(GetWindowLongPtrW(form->CheckListBox1.Handle(), GWL_STYLE));
    EXPECT_TRUE(listStyle & LBS_OWNERDRAWFIXED);
    EXPECT_TRUE(listStyle & LBS_MULTICOLUMN);
    EXPECT_FALSE(listStyle & WS_VSCROLL);
    EXPECT_EQ(SendMessageW(form->CheckListBox1.Handle(), LB_GETCOUNT, 0, 0), 0);
    // 13 matches the font's tmHeight, so each row holds exactly one line of text.
    EXPECT_EQ(SendMessageW(form->CheckListBox1.Handle(), LB_GETITEMHEIGHT, 0, 0), 13);

    // The memo wraps at its width and has no scroll bars; both fields are read-only.
    const auto memoStyle = static_cast<DWORD>(GetWindowLongPtrW(form->Memo1, GWL_STYLE));
    EXPECT_TRUE(memoStyle & ES_MULTILINE);
    EXPECT_TRUE(memoStyle & ES_READONLY);
    EXPECT_FALSE(memoStyle & (ES_AUTOHSCROLL | WS_HSCROLL | WS_VSCROLL));
    EXPECT_TRUE(GetWindowLongPtrW(form->Edit1, GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(windowText(form->Memo1), "");
    EXPECT_EQ(windowText(form->Edit1), "");

    // Both in cl3DLight.
    const Capture shot = captureClient(form->Handle());
    // (400, 440) lies inside the memo and (250, 300) inside Edit1, both away from their borders
    // and text.
    EXPECT_EQ(shot.at(400, 440), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(shot.at(250, 300), GetSysColor(COLOR_3DLIGHT));
}

TEST_F(MainWindowTest, TabVisitsCheckListMemoAndEditOnly) {
    EXPECT_EQ(GetFocus(), form->CheckListBox1.Handle())
        << "the first tab stop starts with the focus";
    // postKey delivers the key to the focused window, so each step checks where the dialog
    // navigation moved the focus.
    postKey(GetFocus(), VK_TAB);
    EXPECT_EQ(GetFocus(), form->Memo1);
    postKey(GetFocus(), VK_TAB);
    EXPECT_EQ(GetFocus(), form->Edit1);
    postKey(GetFocus(), VK_TAB);
    EXPECT_EQ(GetFocus(), form->CheckListBox1.Handle());
    // Backwards with Shift, as typed.
    sendKeys({VK_SHIFT, VK_TAB});
    processMessages();
    EXPECT_EQ(GetFocus(), form->Edit1);
    EXPECT_FALSE(GetWindowLongPtrW(form->ProgressBar1, GWL_STYLE) & WS_TABSTOP);
}

TEST_F(MainWindowTest, SpeedButtonsActOnALeftClickOnlyAndNeverTakeTheFocus) {
    // One queued cancel answers the single SpeedButton4 click below without choosing a folder.
    prompts.folders = {std::nullopt};
    HWND list = form->CheckListBox1.Handle();
    SetFocus(list);
    click(form->SpeedButton2);
    click(form->SpeedButton1);
    click(form->SpeedButton4);
    EXPECT_EQ(form->updates, 1);
    EXPECT_EQ(form->downloads, 1);
    EXPECT_EQ(prompts.browserTitles, std::vector<std::string>{"Select a folder"});
    EXPECT_EQ(GetFocus(), list);

    // The right button does nothing; a press taken off the button before release is no click.
    postClick(form->Handle(), centre(form->SpeedButton2.BoundsRect), WM_RBUTTONDOWN, WM_RBUTTONUP);
    const POINT inside = centre(form->SpeedButton2.BoundsRect);
    PostMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(inside.x, inside.y));
    // y = 200 lies below SpeedButton2, which ends at 49, so the release happens off the button and
    // must leave it raised without a click.
    PostMessageW(form->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(inside.x, 200));
    PostMessageW(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(inside.x, 200));
    processMessages();
    EXPECT_EQ(form->updates, 1);
    EXPECT_FALSE(form->SpeedButton2.Down);

    // A real click with the mouse, on a window whose focus is in the memo.
    SetFocus(form->Memo1);
    RECT button = form->SpeedButton1.BoundsRect;
    // Maps both corners of the rect from client to screen coordinates, because sendClick moves the
    // real mouse.
    MapWindowPoints(form->Handle(), nullptr, reinterpret_cast<POINT*>(&button), 2);
    sendClick(centre(button));
    // Real input arrives asynchronously, so the test pumps messages until the second download is
    // counted.
    EXPECT_TRUE(waitUntil([&] {
        processMessages();
        return form->downloads == 2;
    }));
    EXPECT_EQ(GetFocus(), form->Memo1);
}

// The button's pixels as the screen shows them: its picture without the black, left of the
// caption, both centred with 4 pixels between; one pixel further when held down.
TEST_F(MainWindowTest, SpeedButtonPictureStandsLeftOfTheCaptionWithoutItsBlack) {
    const GdiObject<HBITMAP> glyph = loadPicture(instance(), speedButtonGlyphName(1));
    ASSERT_TRUE(glyph);
    HDC memory = CreateCompatibleDC(nullptr);
    // The glyph is selected into a memory DC so GetPixel can read its pixels for the comparison
    // with the screen.
    HGDIOBJ old = SelectObject(memory, glyph.get());
    auto checkPicture = [&](const TSpeedButton& button, bool down) {
        SCOPED_TRACE(down ? "held down" : "up");
        HDC dc = GetDC(form->Handle());
        HGDIOBJ font = SelectObject(dc, form->Font());
        const TSpeedButton::Layout where = button.layout(dc);
        SelectObject(dc, font);
        ReleaseDC(form->Handle(), dc);
        EXPECT_EQ(where.glyphSize.cx, 32);
        EXPECT_EQ(where.captionLeft - (where.glyph.x + 32), TSpeedButton::kGlyphSpacing);
        // A pressed button shifts its contents one pixel right; with 20 pixels on each side when
        // up, held down gives 21 and 19, which the correction brings back to 20 and 20.
        const int before = where.glyph.x - button.BoundsRect.left - (down ? 1 : 0);
        const int after =
            button.BoundsRect.right - (where.captionLeft + where.captionSize.cx) + (down ? 1 : 0);
        EXPECT_LE(std::abs(before - after), 1) << "not centred";

        const Capture shot = captureClient(form->Handle());
        int black = 0;
        int wrong = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const COLORREF picture = GetPixel(memory, x, y);
                const COLORREF shown = shot.at(where.glyph.x + x, where.glyph.y + y);
                // Black pixels of the picture must show the button face, as if transparent; all
                // other pixels must match exactly.
                if (picture == RGB(0, 0, 0)) {
                    ++black;
                    wrong += shown != GetSysColor(COLORREF(COLOR_BTNFACE));
                } else {
                    wrong += shown != picture;
                }
            }
        }
        // More than 100 black pixels ensures the transparency was actually exercised.
        EXPECT_GT(black, 100);
        EXPECT_EQ(wrong, 0);
    };
    checkPicture(form->SpeedButton1, false);
    const POINT inside = centre(form->SpeedButton1.BoundsRect);
    PostMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(inside.x, inside.y));
    processMessages();
    ASSERT_TRUE(form->SpeedButton1.Down);
    checkPicture(form->SpeedButton1, true);
    // Released at (0, 0), off the button, so the press ends without a download, which the last
    // check confirms.
    PostMessageW(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(0, 0));
    processMessages();
    SelectObject(memory, old);
    DeleteDC(memory);
    EXPECT_EQ(form->downloads, 0);
}

TEST_F(MainWindowTest, BevelsAreLoweredBoxFrames) {
    const Capture shot = captureClient(form->Handle());
    for (const TBevel* bevel : {&form->Bevel1, &form->Bevel2}) {
        const RECT& r = bevel->BoundsRect;
        const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
        const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
        // In a lowered frame the top and left edges are drawn in shadow and the right and bottom
        // edges in highlight; the pixel just inside shows the face colour.
        EXPECT_EQ(shot.at(r.left, r.top + 20), shadow);
        EXPECT_EQ(shot.at(r.left + 100, r.top), shadow);
        EXPECT_EQ(shot.at(r.right - 1, r.top + 20), light);
        EXPECT_EQ(shot.at(r.left + 100, r.bottom - 1), light);
        EXPECT_EQ(shot.at(r.left + 1, r.top + 1), GetSysColor(COLOR_BTNFACE));
    }
}

TEST_F(MainWindowTest, CheckListRunsInColumnsToTheRight) {
    HWND list = form->CheckListBox1.Handle();
    RECT client;
    GetClientRect(list, &client);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("Package " + std::to_string(i));
    form->setRows(names);
    processMessages();

    // The horizontal scroll bar appears with 40 rows and shortens the client area, so the height
    // is read again before rows per column are counted.
    GetClientRect(list, &client); // the scroll bar takes its height
    const int perColumn = client.bottom / kLineHeight;
    ASSERT_GT(perColumn, 5);
    // With 13 rows per column, row 27 (2 * 13 + 1) lies in the third column, at x = 2 *
    // client.right and y = 13.
    for (int row : {0, perColumn - 1, perColumn, 2 * perColumn + 1}) {
        SCOPED_TRACE(row);
        RECT r;
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
        EXPECT_EQ(r.left, (row / perColumn) * client.right) << "columns as wide as the list";
        EXPECT_EQ(r.top, (row % perColumn) * kLineHeight);
        EXPECT_EQ(r.bottom - r.top, kLineHeight);
    }
    SCROLLBARINFO horizontal{};
    SCROLLBARINFO vertical{};
    horizontal.cbSize = vertical.cbSize = sizeof horizontal;
    GetScrollBarInfo(list, OBJID_HSCROLL, &horizontal);
    GetScrollBarInfo(list, OBJID_VSCROLL, &vertical);
    EXPECT_FALSE(horizontal.rgstate[0] & STATE_SYSTEM_INVISIBLE);
    EXPECT_TRUE(vertical.rgstate[0] & STATE_SYSTEM_INVISIBLE);
    // One line to the right scrolls a whole column, so the first visible row becomes perColumn.
    SendMessageW(list, WM_HSCROLL, SB_LINERIGHT, 0);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), perColumn);

    // A catalogue that fits needs no scroll bar.
    form->setRows({"one", "two"});
    processMessages();
    GetScrollBarInfo(list, OBJID_HSCROLL, &horizontal);
    EXPECT_TRUE(horizontal.rgstate[0] & STATE_SYSTEM_INVISIBLE);
}

TEST_F(MainWindowTest, CheckBoxOrSpaceTicksARowAndTheTextOnlySelectsIt) {
    HWND list = form->CheckListBox1.Handle();
    form->setRows({"GPFCE 0.3 (NES)", "PicoDrive 1.35 (Mega Drive)", "fMSX 3.2 (MSX)"});
    processMessages();
    auto itemRect = [&](int row) {
        RECT r;
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
        return r;
    };
    // Only the box area ticks a row; the click also selects it.
    postClick(list, centre(TCheckListBox::checkBoxRect(itemRect(1))));
    EXPECT_TRUE(form->isTicked(1));
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    // 60 pixels in lands on the text, past the box, so the row is selected and stays unticked.
    postClick(list, {itemRect(2).left + 60, centre(itemRect(2)).y});
    EXPECT_FALSE(form->isTicked(2));
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(GetFocus(), list);
    // Space toggles the tick of the selected row instead of starting a type-ahead search for a
    // blank.
    postKey(list, VK_SPACE);
    EXPECT_TRUE(form->isTicked(2));
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2) << "a blank is no search";
    postKey(list, VK_SPACE);
    EXPECT_FALSE(form->isTicked(2));
    EXPECT_FALSE(form->isTicked(0));
    EXPECT_TRUE(form->isTicked(1));

    // The ticked box shows a mark the clear one has not: the system's standard check box.
    UpdateWindow(list);
    const Capture shot = captureClient(list);
    auto darkPixels = [&](int row) {
        const RECT box = TCheckListBox::checkBoxRect(itemRect(row));
        int dark = 0;
        // The box is inset by 2 pixels so its border does not count; a red channel below 128 marks
        // the dark pixels of the check mark.
        for (int y = box.top + 2; y < box.bottom - 2; ++y)
            for (int x = box.left + 2; x < box.right - 2; ++x)
                dark += GetRValue(shot.at(x, y)) < 128;
        return dark;
    };
    EXPECT_GT(darkPixels(1), darkPixels(0) + 5);
}

TEST_F(MainWindowTest, RowTextGivesBackTheBytesItWasGiven) {
    // Windows-1252, bytes no code page assigns, and UTF-8: kept as given whatever is shown.
    const std::vector<std::string> names = {"Caf\xe9 (MSX)", "\x81\x8d\x8f\x90\x9d",
                                            "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"};
    form->setRows(names);
    ASSERT_EQ(form->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(form->rowText(row), names[static_cast<size_t>(row)]);
        EXPECT_FALSE(form->isTicked(row));
    }
    form->setTicked(2, true);
    EXPECT_TRUE(form->isTicked(2));
    // An index past the last row or below zero throws instead of reading beside the rows.
    EXPECT_THROW(form->rowText(3), std::out_of_range);
    EXPECT_THROW(form->isTicked(-1), std::out_of_range);
    EXPECT_THROW(form->setTicked(3, true), std::out_of_range);
    form->setRows({"only"});
    EXPECT_EQ(form->rowCount(), 1);
    EXPECT_FALSE(form->isTicked(0)) << "new rows start unticked";
}

TEST_F(MainWindowTest, LogFolderAndProgressReachTheControls) {
    // Lines are joined with CRLF and the last one has no line break after it.
    form->appendLog("[+] GPFCE 0.3 (NES) Downloaded");
    form->appendLog("[+] GnGeo 0.7 (Neo Geo) Downloaded");
    EXPECT_EQ(windowText(form->Memo1),
              "[+] GPFCE 0.3 (NES) Downloaded\r\n[+] GnGeo 0.7 (Neo Geo) Downloaded");
    form->setExtractionFolder("C:\\Games\\Caf\xe9");
    EXPECT_EQ(form->extractionFolder(), "C:\\Games\\Caf\xe9");
    EXPECT_EQ(windowText(form->Edit1), "C:\\Games\\Caf\xe9");

    HWND bar = form->ProgressBar1;
    showWorkProgress(*form, 100000, 32768);
    // The range is the length plus one, as the routines set it: a length of 100000 gives 100001.
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100001);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 32768);
    // No length: an empty range, an empty bar.
    showWorkProgress(*form, -1, 5000);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    // A range past INT_MAX, scaled down by 3; the bar was drawn just now, so this comes from
    // the timer.
    form->setProgressMaximum(5'000'000'000);
    form->setProgressPosition(2'500'000'000);
    ASSERT_TRUE(waitUntil([&] {
        processMessages();
        return SendMessageW(bar, PBM_GETPOS, 0, 0) != 0;
    }));
    // The divisor is the smallest one that brings the maximum within INT_MAX: 5,000,000,000 / 2 is
    // still too large, / 3 gives 1,666,666,666, and the position 2,500,000,000 / 3 gives
    // 833,333,333.
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 1'666'666'666);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 833'333'333);
}

TEST(BarSettingTest, RangeAndPositionFitAnInt) {
    struct Row {
        std::int64_t maximum;
        std::int64_t position;
        BarSetting expected;
    };
    // A maximum of zero or less gives the range 1 with position 0; a position is clamped to 0 and
    // to the maximum; past INT_MAX both are divided by the same divisor and truncated, so 2^40 /
    // 513 = 2,143,297,520.
    const Row rows[] = {
        {100, 0, {100, 0}},
        {100001, 100000, {100001, 100000}},
        {0, 0, {1, 0}},
        {-1, 7, {1, 0}},
        {10, 20, {10, 10}},
        {10, -3, {10, 0}},
        {INT_MAX, INT_MAX, {INT_MAX, INT_MAX}},
        {std::int64_t{INT_MAX} + 1, 3, {1 << 30, 1}},
        {std::int64_t{1} << 40, std::int64_t{1} << 39, {2'143'297'520, 1'071'648'760}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.maximum << " " << row.position);
        const BarSetting got = barSetting(row.maximum, row.position);
        EXPECT_EQ(got.maximum, row.expected.maximum);
        EXPECT_EQ(got.position, row.expected.position);
        EXPECT_LE(got.position, got.maximum);
    }
}

TEST_F(MainWindowTest, ErrorsLeavingAHandlerGoToTheErrorDisplayAndTheWindowGoesOn) {
    // An Error thrown from a handler must be caught by the window and shown instead of ending the
    // message loop.
    form->onUpdate = [] { throw Error("Socket Error # 10061\nConnection refused"); };
    form->onDownload = [] { throw Error("Error - no files in the Zip file!"); };
    click(form->SpeedButton2);
    click(form->SpeedButton1);
    // The display adds a full stop to the first text, which has none at its end, and leaves the
    // one ending in "!" as it is.
    EXPECT_EQ(prompts.errors, (std::vector<std::string>{"Socket Error # 10061\nConnection refused.",
                                                        "Error - no files in the Zip file!"}));
    form->onUpdate = nullptr;
    click(form->SpeedButton2);
    // updates reaches 2, so the click whose handler threw was counted as well.
    EXPECT_EQ(form->updates, 2);
    EXPECT_EQ(prompts.errors.size(), 2u);
}

TEST_F(MainWindowTest, FolderChooserFillsOrEmptiesEdit1) {
    // The answers are used in order, one for each click; nullopt stands for a cancelled chooser.
    prompts.folders = {std::string("C:\\Games"), std::nullopt, std::string("D:\\")};
    click(form->SpeedButton4);
    EXPECT_EQ(windowText(form->Edit1), "C:\\Games");
    click(form->SpeedButton4);
    EXPECT_EQ(windowText(form->Edit1), "") << "cancelling empties a field that held a folder";
    EXPECT_EQ(form->extractionFolder(), "");
    click(form->SpeedButton4);
    EXPECT_EQ(form->extractionFolder(), "D:\\");
    EXPECT_EQ(prompts.browserTitles.size(), 3u);
}

TEST_F(MainWindowTest, MessagesGoToTheSimpleMessageBox) {
    form->showMessage("Error - no files in the Zip file");
    EXPECT_EQ(prompts.messages, std::vector<std::string>{"Error - no files in the Zip file"});
}

TEST_F(MainWindowTest, ClosingTheMainWindowEndsTheMessageLoop) {
    PostMessageW(form->Handle(), WM_CLOSE, 0, 0);
    // runMessagesUntil returns false when the loop ended on WM_QUIT rather than on its condition,
    // which here never comes true.
    const bool ended = !runMessagesUntil([] { return false; });
    EXPECT_TRUE(ended);
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    // The quit message was posted again for the loop outside: take it.
    MSG quit;
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// The task bar's button is the application window's: minimised and restored from there, the
// program gives the activation and the keys to the main window, or to the About window while
// that one is up, not to the hidden application window.
TEST_F(MainWindowTest, RestoredFromTheTaskBarTheMainOrTheAboutWindowIsActive) {
    HWND app = application().Handle();
    // SW_SHOWNA shows the application window without activating it, so the main window keeps the
    // activation until the restore.
    ShowWindow(app, SW_SHOWNA);
    bringToFront(form->Handle());
    SetFocus(form->Memo1);
    // As the task bar does, also while a modal window keeps the application window disabled.
    auto minimiseAndRestore = [app] {
        ShowWindow(app, SW_MINIMIZE);
        EXPECT_TRUE(waitUntil([app] { return IsIconic(app) != FALSE; }));
        ShowWindow(app, SW_RESTORE);
    };
    // GUITHREADINFO gives the active window of the given thread, which GetActiveWindow would give
    // only for the calling thread.
    auto activeOf = [](DWORD thread) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(thread, &info);
        return info;
    };
    const DWORD thread = GetCurrentThreadId();
    minimiseAndRestore();
    EXPECT_TRUE(waitUntil([&] {
        processMessages();
        return activeOf(thread).hwndActive == form->Handle();
    })) << "active: "
        << windowClass(activeOf(thread).hwndActive);
    EXPECT_EQ(GetFocus(), form->Memo1) << "the keys go where they went";

    TForm2 about(instance(), app);
    form->setForm2(&about);
    // The first lambda runs the About window's modal loop; the second runs meanwhile and receives
    // the id of the thread that owns the windows.
    whileModal(
        [&] { form->SpeedButton3Click(); },
        [&](DWORD windows) {
            ASSERT_TRUE(waitUntil([&] { return IsWindowVisible(about.Handle()) != FALSE; }));
            minimiseAndRestore();
            EXPECT_TRUE(waitUntil([&] { return activeOf(windows).hwndActive == about.Handle(); }))
                << "active: " << windowClass(activeOf(windows).hwndActive);
            PostMessageW(about.Handle(), WM_CLOSE, 0, 0);
        });
    // about is destroyed when the test ends while the form lives until TearDown, so the form must
    // not keep its address.
    form->setForm2(nullptr);
    ShowWindow(app, SW_HIDE);
}

TEST(ApplicationTest, RunShowsTheMainFormAndEndsWhenItIsClosed) {
    ScriptedPrompts prompts;
    TestForm1 form(prompts);
    PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    // WM_CLOSE is already posted, so Run shows the form, handles the close and returns once the
    // loop ends.
    application().Run(form);
    MSG quit;
    EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "Run took it";
    // The application window carries its own caption, different from the main window's, and the
    // same MAINICON as the form.
    EXPECT_EQ(windowText(application().Handle()), "Korvane");
    EXPECT_EQ(GetWindow(form.Handle(), GW_OWNER), application().Handle());
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(application().Handle(), GCLP_HICON)),
              LoadIconW(instance(), kMainIcon));
}

} // namespace
} // namespace korvane::winui::test
