// The folder chooser with the shell's real folder browser, driven through its tree from a
// second thread as a person would click it, while the window's thread waits in the browser.
#include "winui_test_support.h"

#include "support/windows_text.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvane::winui::test {
namespace {

struct Browser {
    HWND dialog = nullptr;
    HWND tree = nullptr;
    DWORD thread = 0; // the windows' thread, which waits in it
};

Browser waitForBrowser(DWORD thread) {
    Browser browser;
    browser.thread = thread;
    browser.dialog = waitForWindow(thread, [](HWND w) { return windowClass(w) == "#32770"; });
    if (browser.dialog != nullptr)
        browser.tree = FindWindowExW(browser.dialog, nullptr, L"SysTreeView32", nullptr);
    return browser;
}

std::wstring itemText(HWND tree, HTREEITEM item) {
    wchar_t text[MAX_PATH] = L"";
    TVITEMW info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = text;
    info.cchTextMax = MAX_PATH;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info));
    return text;
}

HTREEITEM nextItem(HWND tree, UINT which, HTREEITEM item) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, which, reinterpret_cast<LPARAM>(item)));
}

// The child of an item whose text holds the given text; the item is opened first, which is
// when the browser fills it.
HTREEITEM childHolding(HWND tree, HTREEITEM parent, const std::wstring& text) {
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
    for (HTREEITEM item = nextItem(tree, TVGN_CHILD, parent); item != nullptr;
         item = nextItem(tree, TVGN_NEXT, item)) {
        if (itemText(tree, item).find(text) != std::wstring::npos)
            return item;
    }
    ADD_FAILURE() << "no item holding the text under "
                  << testing::PrintToString(itemText(tree, parent));
    return nullptr;
}

// Selects the item as a click on it does.
void select(HWND tree, HTREEITEM item) {
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

std::string staticTexts(HWND dialog) {
    std::string texts;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (windowClass(child) == "Static")
            texts += windowText(child) + "|";
    }
    return texts;
}

class FolderBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TestForm1>(prompts);
        form->Show();
    }
    void TearDown() override {
        form.reset();
        processMessages();
    }

    // "Select Folder" clicked; drive answers the browser.
    void chooseFolder(const std::function<void(const Browser&)>& drive) {
        whileModal([&] { postClick(form->Handle(), centre(form->SpeedButton4.BoundsRect)); },
                   [&](DWORD thread) {
                       const Browser browser = waitForBrowser(thread);
                       ASSERT_NE(browser.dialog, nullptr) << "no folder browser";
                       ASSERT_NE(browser.tree, nullptr);
                       drive(browser);
                   });
    }

    ModalPrompts prompts{instance(), application().Handle()};
    std::unique_ptr<TestForm1> form;
};

TEST_F(FolderBrowserTest, CancelledBrowserEmptiesEdit1) {
    form->setExtractionFolder("C:\\Games");
    chooseFolder([&](const Browser& browser) {
        // Owned by the application window, titled by the caller, opened at the desktop with
        // nothing of Edit1's folder chosen; the program's windows wait.
        EXPECT_EQ(GetWindow(browser.dialog, GW_OWNER), application().Handle());
        EXPECT_NE(staticTexts(browser.dialog).find("Select a folder|"), std::string::npos)
            << staticTexts(browser.dialog);
        const HTREEITEM root = nextItem(browser.tree, TVGN_ROOT, nullptr);
        EXPECT_EQ(itemText(browser.tree, root), L"Desktop");
        const HTREEITEM selected = nextItem(browser.tree, TVGN_CARET, nullptr);
        EXPECT_TRUE(selected == nullptr || selected == root);
        EXPECT_FALSE(IsWindowEnabled(form->Handle()));
        PostMessageW(GetDlgItem(browser.dialog, IDCANCEL), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(windowText(form->Edit1), "");
    EXPECT_EQ(form->extractionFolder(), "");
    EXPECT_TRUE(IsWindowEnabled(form->Handle()));
}

// The browser opens over the main window, wholly on the screen, wherever that window stands:
// not by its owner, the hidden application window at the screen's centre.
TEST_F(FolderBrowserTest, OpensOverTheMainWindowWhollyOnTheScreen) {
    RECT area;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    for (const bool nearTheCorner : {false, true}) {
        SCOPED_TRACE(nearTheCorner ? "main window partly past the corner" : "main window top left");
        const POINT where = nearTheCorner ? POINT{area.right - 200, area.bottom - 150}
                                          : POINT{area.left + 10, area.top + 10};
        SetWindowPos(form->Handle(), nullptr, where.x, where.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        RECT main;
        GetWindowRect(form->Handle(), &main);
        chooseFolder([&](const Browser& browser) {
            RECT frame;
            EXPECT_TRUE(waitUntil([&] {
                GetWindowRect(browser.dialog, &frame);
                return frame.left >= area.left && frame.top >= area.top &&
                       frame.right <= area.right && frame.bottom <= area.bottom;
            })) << "wholly in the work area";
            if (!nearTheCorner) {
                EXPECT_NEAR(frame.left + frame.right, main.left + main.right, 2);
                EXPECT_NEAR(frame.top + frame.bottom, main.top + main.bottom, 2);
            }
            PostMessageW(GetDlgItem(browser.dialog, IDCANCEL), BM_CLICK, 0, 0);
        });
    }
}

// A folder whose name the ANSI code page cannot write is refused with a message that names it,
// and nothing else stands in for it: no look-alike ("Lukasz" for "Łukasz") in Edit1, none made.
TEST_F(FolderBrowserTest, AFolderTheCodePageCannotWriteIsRefusedNotReplaced) {
    // A letter outside the code page: "Ł" is outside Windows-1252, "漢" outside 1250.
    const std::wstring letter = windows::fitsAnsi(L"\u0141") ? L"\u6f22" : L"\u0141";
    const std::wstring top = L"C:\\korvane-test-" + letter + L"ukasz";
    ASSERT_TRUE(CreateDirectoryW(top.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW((top + L"\\Karta").c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    form->setExtractionFolder("C:\\Games");
    std::wstring message;
    chooseFolder([&](const Browser& browser) {
        const HTREEITEM computer =
            childHolding(browser.tree, nextItem(browser.tree, TVGN_ROOT, nullptr), L"My Computer");
        ASSERT_NE(computer, nullptr);
        const HTREEITEM drive = childHolding(browser.tree, computer, L"(C:)");
        ASSERT_NE(drive, nullptr);
        const HTREEITEM folder = childHolding(browser.tree, drive, L"korvane-test-" + letter);
        ASSERT_NE(folder, nullptr);
        const HTREEITEM card = childHolding(browser.tree, folder, L"Karta");
        ASSERT_NE(card, nullptr);
        select(browser.tree, card);
        PostMessageW(GetDlgItem(browser.dialog, IDOK), BM_CLICK, 0, 0);
        // The error display says why.
        HWND box = waitForWindow(browser.thread, [&](HWND w) {
            return w != browser.dialog && windowClass(w) == "#32770";
        });
        ASSERT_NE(box, nullptr) << "no message";
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT))
            message += wideWindowText(child) + L"|";
        PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_NE(message.find(top + L"\\Karta\" cannot be used"), std::wstring::npos)
        << testing::PrintToString(message);
    EXPECT_EQ(form->extractionFolder(), "") << "no folder chosen";
    EXPECT_EQ(windowText(form->Edit1), "");
    const std::wstring lookAlike = L"C:\\korvane-test-Lukasz";
    EXPECT_EQ(GetFileAttributesW(lookAlike.c_str()), INVALID_FILE_ATTRIBUTES);
    RemoveDirectoryW((top + L"\\Karta").c_str());
    RemoveDirectoryW(top.c_str());
}

// A name beyond ASCII that the code page holds is taken, byte for byte in that code page.
TEST_F(FolderBrowserTest, AFolderTheCodePageHoldsIsTaken) {
    const std::wstring folder = L"C:\\korvane-test-caf\u00e9";
    ASSERT_TRUE(windows::fitsAnsi(folder));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    chooseFolder([&](const Browser& browser) {
        const HTREEITEM computer =
            childHolding(browser.tree, nextItem(browser.tree, TVGN_ROOT, nullptr), L"My Computer");
        ASSERT_NE(computer, nullptr);
        const HTREEITEM drive = childHolding(browser.tree, computer, L"(C:)");
        ASSERT_NE(drive, nullptr);
        const HTREEITEM item = childHolding(browser.tree, drive, L"korvane-test-caf\u00e9");
        ASSERT_NE(item, nullptr);
        select(browser.tree, item);
        PostMessageW(GetDlgItem(browser.dialog, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(form->extractionFolder(), windows::ansiFromWide(folder));
    EXPECT_EQ(wideWindowText(form->Edit1), folder);
    RemoveDirectoryW(folder.c_str());
}

TEST_F(FolderBrowserTest, ConfirmedFolderComesWithoutATrailingSeparatorExceptAtADriveRoot) {
    chooseFolder([&](const Browser& browser) {
        const HTREEITEM computer =
            childHolding(browser.tree, nextItem(browser.tree, TVGN_ROOT, nullptr), L"My Computer");
        ASSERT_NE(computer, nullptr);
        HWND ok = GetDlgItem(browser.dialog, IDOK);
        // Only file-system folders can be confirmed.
        const HTREEITEM controlPanel = childHolding(browser.tree, computer, L"Control Panel");
        ASSERT_NE(controlPanel, nullptr);
        select(browser.tree, controlPanel);
        EXPECT_FALSE(IsWindowEnabled(ok));
        const HTREEITEM drive = childHolding(browser.tree, computer, L"(C:)");
        ASSERT_NE(drive, nullptr);
        select(browser.tree, drive);
        EXPECT_TRUE(IsWindowEnabled(ok));
        PostMessageW(ok, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(windowText(form->Edit1), "C:\\");

    chooseFolder([&](const Browser& browser) {
        const HTREEITEM computer =
            childHolding(browser.tree, nextItem(browser.tree, TVGN_ROOT, nullptr), L"My Computer");
        ASSERT_NE(computer, nullptr);
        const HTREEITEM drive = childHolding(browser.tree, computer, L"(C:)");
        ASSERT_NE(drive, nullptr);
        const HTREEITEM windows = childHolding(browser.tree, drive, L"windows");
        ASSERT_NE(windows, nullptr);
        select(browser.tree, windows);
        PostMessageW(GetDlgItem(browser.dialog, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(windowText(form->Edit1), "C:\\windows");
    EXPECT_EQ(form->extractionFolder(), "C:\\windows");
}

} // namespace
} // namespace korvane::winui::test
