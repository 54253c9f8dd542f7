// The real boxes under wine, inspected and answered from a second thread while the window's
// thread waits in them: the application's error display (MessageBoxA), the simple message box
// of our own, and the box that ends the program when a window cannot be built.
#include "winui_test_support.h"

#include "support/error.h"
#include "winui/message_box.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvane::winui::test {
namespace {

// Walks only the window's direct children in z-order and keeps those whose class name matches
// exactly; grandchildren are never visited, and no match gives an empty vector.
std::vector<HWND> children(HWND window, const char* className) {
    std::vector<HWND> found;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (windowClass(child) == className)
            found.push_back(child);
    }
    return found;
}

// The icon a system box shows, or none.
HICON boxIcon(HWND box) {
    for (HWND child : children(box, "Static")) {
        // SS_TYPEMASK isolates the static's type bits, so other style bits set on the control
        // cannot spoil the comparison with SS_ICON; the first icon static found wins.
        if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            return reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    }
    return nullptr;
}

// Joins the texts of every Static child with no separator, so callers search it with find rather
// than compare it whole.
std::string boxText(HWND box) {
    std::string text;
    for (HWND child : children(box, "Static"))
        text += windowText(child);
    return text;
}

// A system box: caption, the stop icon, one "OK", the text.
void expectStopBox(HWND box, const std::string& caption, const std::string& text) {
    EXPECT_EQ(windowText(box), caption);
    // Compares icon handles, which holds only if the box shows the same shared system icon that
    // LoadIconW hands back here for IDI_HAND.
    EXPECT_EQ(boxIcon(box), LoadIconW(nullptr, IDI_HAND)) << "not the stop icon";
    const std::vector<HWND> buttons = children(box, "Button");
    // ASSERT so that buttons[0] below is never read from an empty vector; a failure returns from
    // this helper only, and the caller goes on.
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(windowText(buttons[0]), "OK");
    // The box's statics may hold more than the message, so only containment is required; on
    // failure the whole joined text is printed.
    EXPECT_NE(boxText(box).find(text), std::string::npos) << boxText(box);
}

bool isSystemBox(HWND window) {
    return windowClass(window) == "#32770";
}

bool isSimpleBox(HWND window) {
    return windowClass(window) == "TMessageBox";
}

// Gives an empty string when the clipboard cannot be opened or holds no CF_TEXT; the locked text
// is copied into the string before GlobalUnlock.
std::string clipboardText() {
    std::string text;
    if (OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_TEXT)) {
            text = static_cast<const char*>(GlobalLock(data));
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
    return text;
}

// Cleared first so that text left by an earlier copy cannot satisfy a later wait for the clipboard
// to fill.
void emptyClipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

class BoxesTest : public ::testing::Test {
protected:
    // The form is shown and its messages handled before any test posts clicks to it, so its
    // controls exist and are placed.
    void SetUp() override {
        form = std::make_unique<TestForm1>(prompts);
        form->Show();
        processMessages();
    }
    // The form is destroyed first, then the destruction's messages are pumped so nothing of it
    // reaches the next test.
    void TearDown() override {
        form.reset();
        processMessages();
    }

    // Declared before form: members are built in declaration order and destroyed in reverse, so
    // prompts exists while the form made from it is built and outlives its destruction.
    ModalPrompts prompts{instance(), application().Handle()};
    std::unique_ptr<TestForm1> form;
};

// An error leaving a handler, through the window into the real box, and the window goes on.
TEST_F(BoxesTest, ErrorDisplayIsAStopBoxCaptionedKorvaneWithTheFullStopRule) {
    // The thrown text has no final full stop; the expected box text below has one added after
    // "Host not found".
    form->onUpdate = [] { throw Error("Socket Error # 11001\nHost not found"); };
    whileModal([&] { postClick(form->Handle(), centre(form->SpeedButton2.BoundsRect)); },
               [&](DWORD thread) {
                   HWND box = waitForWindow(thread, isSystemBox);
                   ASSERT_NE(box, nullptr) << "no error box";
                   expectStopBox(box, "Korvane", "Socket Error # 11001\nHost not found.");
                   // Checked from the second thread while the window's thread is still inside the
                   // box.
                   EXPECT_FALSE(IsWindowEnabled(form->Handle())) << "the box is modal";
                   // Posted, not sent, so the click is handled by the box's own thread and this
                   // thread does not block on it.
                   PostMessageW(children(box, "Button")[0], BM_CLICK, 0, 0);
               });
    // One update ran, and after the box closed the form is enabled again and a click on
    // SpeedButton1 still reaches its download handler.
    EXPECT_EQ(form->updates, 1);
    EXPECT_TRUE(IsWindowEnabled(form->Handle()));
    postClick(form->Handle(), centre(form->SpeedButton1.BoundsRect));
    EXPECT_EQ(form->downloads, 1);
}

TEST_F(BoxesTest, SimpleMessageBoxIsCentredWrappedAndAnswersEnterAndEsc) {
    const std::string text =
        "Cannot create file \"C:\\Program "
        "Files\\Korvane\\packages\\picodrive-1.35-megadrive.zip\". "
        "Access is denied. This line is long enough to be wrapped at half the width of the "
        "screen, which a single line of it would pass.";
    // The same box is opened twice, once closed by Enter and once by Esc; SCOPED_TRACE names the
    // key in any failure.
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Esc");
        whileModal([&] { form->showMessage(text); },
                   [&](DWORD thread) {
                       HWND box = waitForWindow(thread, isSimpleBox);
                       ASSERT_NE(box, nullptr) << "no message box";
                       EXPECT_EQ(windowText(box), "Korvane");
                       EXPECT_EQ(GetWindow(box, GW_OWNER), application().Handle());
                       EXPECT_FALSE(IsWindowEnabled(form->Handle()));
                       EXPECT_EQ(boxIcon(box), nullptr);
                       EXPECT_TRUE(GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME)
                           << "a caption without an icon";

                       RECT frame;
                       GetWindowRect(box, &frame);
                       // Left plus right equals the screen width when the box's middle is the
                       // screen's middle: on a 1024-wide screen a 400-wide box at left 312 ends at
                       // 712, and 312 + 712 = 1024.
                       EXPECT_NEAR(frame.left + frame.right, GetSystemMetrics(SM_CXSCREEN), 1);
                       EXPECT_NEAR(frame.top + frame.bottom, GetSystemMetrics(SM_CYSCREEN), 1);

                       HWND message = GetDlgItem(box, kMessageTextId);
                       HWND ok = GetDlgItem(box, IDOK);
                       ASSERT_NE(message, nullptr);
                       ASSERT_NE(ok, nullptr);
                       EXPECT_EQ(windowText(message), text);
                       EXPECT_EQ(windowText(ok), "OK");
                       EXPECT_EQ(children(box, "Button").size(), 1u);
                       const RECT textArea = childRect(message);
                       const RECT button = childRect(ok);
                       RECT client;
                       GetClientRect(box, &client);
                       // No wider than half the screen, and at least 39 pixels high (three lines
                       // of 13), which the long text only reaches if it was wrapped.
                       EXPECT_LE(textArea.right - textArea.left, GetSystemMetrics(SM_CXSCREEN) / 2);
                       EXPECT_GE(textArea.bottom - textArea.top, 3 * 13) << "not wrapped";
                       EXPECT_GT(button.top, textArea.bottom) << "OK stands below the text";
                       // Centred when the gap on the left equals the gap on the right: in a
                       // 300-wide client an 80-wide button at 110 ends at 190, leaving 300 - 190 =
                       // 110.
                       EXPECT_NEAR(button.left, client.right - button.right, 1) << "OK is centred";

                       // The system's message font.
                       NONCLIENTMETRICSW metrics{};
                       // cbSize must be set before SPI_GETNONCLIENTMETRICS fills the structure;
                       // the label's font must match the message font's face and height.
                       metrics.cbSize = sizeof metrics;
                       SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
                       LOGFONTW font{};
                       GetObjectW(reinterpret_cast<HFONT>(SendMessageW(message, WM_GETFONT, 0, 0)),
                                  sizeof font, &font);
                       EXPECT_STREQ(font.lfFaceName, metrics.lfMessageFont.lfFaceName);
                       EXPECT_EQ(font.lfHeight, metrics.lfMessageFont.lfHeight);

                       // lParam 1 is a repeat count of one; the key goes to the OK button, which
                       // has the focus in the box.
                       PostMessageW(ok, WM_KEYDOWN, key, 1);
                   });
        // Once the box is gone the form must be enabled and active again, before the next key's
        // round.
        EXPECT_TRUE(IsWindowEnabled(form->Handle()));
        EXPECT_EQ(GetActiveWindow(), form->Handle());
    }
}

// A message that names an entry shows it as the window shows every text: UTF-8 where the bytes
// are that, else the ANSI code page (a path the system gave).
TEST_F(BoxesTest, NamesInMessagesAreShownByTheWindowsOneRule) {
    // bytes is what the program passes, shown the wide text both boxes must display: the first
    // case is UTF-8, the second holds a byte read through the ANSI code page.
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring shown;
    };
    const Case cases[] = {
        {"a UTF-8 entry name", "odd/\xc5\xbb\xc3\xb3\xc5\x82w.txt: cannot be written",
         L"odd/\u017b\u00f3\u0142w.txt: cannot be written"},
        {"a path in the ANSI code page", "Cannot create file \"C:\\Caf\xe9\\a.zip\"",
         L"Cannot create file \"C:\\Caf\u00e9\\a.zip\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        whileModal([&] { form->showMessage(c.bytes); },
                   [&](DWORD thread) {
                       HWND box = waitForWindow(thread, isSimpleBox);
                       ASSERT_NE(box, nullptr);
                       EXPECT_EQ(wideWindowText(GetDlgItem(box, kMessageTextId)), c.shown);
                       PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                   });
        // The same bytes then go through the error display's system box, whose statics are joined
        // as wide text and searched.
        form->onUpdate = [&] { throw Error(c.bytes); };
        whileModal([&] { postClick(form->Handle(), centre(form->SpeedButton2.BoundsRect)); },
                   [&](DWORD thread) {
                       HWND box = waitForWindow(thread, isSystemBox);
                       ASSERT_NE(box, nullptr);
                       std::wstring text;
                       for (HWND child : children(box, "Static"))
                           text += wideWindowText(child);
                       EXPECT_NE(text.find(c.shown), std::wstring::npos);
                       PostMessageW(children(box, "Button")[0], BM_CLICK, 0, 0);
                   });
    }
    // The log and the check list show theirs by the same rule.
    form->setRows({"\xc5\xbb\xc3\xb3\xc5\x82w", "Caf\xe9"});
    // The buffer is long enough for both short rows and is reused, since LB_GETTEXT overwrites it
    // with a terminated string.
    wchar_t row[32] = {};
    SendMessageW(form->CheckListBox1.Handle(), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(row));
    EXPECT_STREQ(row, L"\u017b\u00f3\u0142w");
    SendMessageW(form->CheckListBox1.Handle(), LB_GETTEXT, 1, reinterpret_cast<LPARAM>(row));
    EXPECT_STREQ(row, L"Caf\u00e9");
    form->appendLog("[+] \xc5\xbb\xc3\xb3\xc5\x82w Downloaded");
    EXPECT_EQ(wideWindowText(form->Memo1), L"[+] \u017b\u00f3\u0142w Downloaded");
}

TEST_F(BoxesTest, CtrlCCopiesCaptionTextAndButton) {
    emptyClipboard();
    whileModal([&] { form->showMessage("Error - no files in the Zip file"); },
               [&](DWORD thread) {
                   HWND box = waitForWindow(thread, isSimpleBox);
                   ASSERT_NE(box, nullptr);
                   // The keys are injected as input, which goes to the foreground window, so
                   // Ctrl+C is only sent once the box has become it.
                   ASSERT_TRUE(waitUntil([&] { return GetForegroundWindow() == box; }));
                   sendKeys({VK_CONTROL, 'C'});
                   // The copy is made on the box's thread, so this waits until the clipboard,
                   // emptied at the start, holds text.
                   EXPECT_TRUE(waitUntil([] { return !clipboardText().empty(); }));
                   // The expected layout is caption, message and button text, each between dashed
                   // lines and ending in CRLF.
                   EXPECT_EQ(clipboardText(), "---------------------------\r\n"
                                              "Korvane\r\n"
                                              "---------------------------\r\n"
                                              "Error - no files in the Zip file\r\n"
                                              "---------------------------\r\n"
                                              "OK\r\n"
                                              "---------------------------\r\n");
                   EXPECT_TRUE(IsWindowVisible(box)) << "copying does not close it";
                   sendKeys({VK_RETURN});
               });
}

TEST_F(BoxesTest, ShortMessageStillHasRoomForItsButton) {
    whileModal([&] { form->showMessage("Done"); },
               [&](DWORD thread) {
                   HWND box = waitForWindow(thread, isSimpleBox);
                   ASSERT_NE(box, nullptr);
                   const RECT button = childRect(GetDlgItem(box, IDOK));
                   RECT client;
                   GetClientRect(box, &client);
                   // The button must lie wholly inside the client area even when the text is a
                   // single short word.
                   EXPECT_GT(button.left, 0);
                   EXPECT_LT(button.right, client.right);
                   EXPECT_LT(button.bottom, client.bottom);
                   // WM_CLOSE must end the box as well as its button does.
                   PostMessageW(box, WM_CLOSE, 0, 0);
               });
}

// A plain test with no form: showApplicationError is called directly, and its box names the
// error's class and the test executable as the module, with a full stop added to the message.
TEST(ApplicationErrorTest, NamesTheErrorsClassTheModuleAndItsMessage) {
    whileModal([] { showApplicationError(Error("Cannot start the network layer")); },
               [](DWORD thread) {
                   HWND box = waitForWindow(thread, isSystemBox);
                   ASSERT_NE(box, nullptr);
                   expectStopBox(box, "Application Error",
                                 "Exception korvane::Error in module winui_tests.exe.\n"
                                 "Cannot start the network layer.");
                   PostMessageW(children(box, "Button")[0], BM_CLICK, 0, 0);
               });
}

} // namespace
} // namespace korvane::winui::test
