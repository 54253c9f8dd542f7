// The folder chooser with the shell's real folder browser, driven through its tree from a
// second thread as a person would click it, while the window's thread waits in the browser.
#include "winui_test_support.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvane::winui::test {
namespace {

struct Browser {
    HWND dialog = nullptr;
    HWND tree = nullptr;
};

Browser waitForBrowser(DWORD thread) {
    Browser browser;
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
