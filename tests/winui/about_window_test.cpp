// The About window under wine: its frame and controls, the logo drawn through its transparent
// colour, and its modal showing from "About", closed by "Close" and by nothing else.
#include "winui_test_support.h"

#include "winui/pictures.h"
#include "winui/unit2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// gtest finds these by argument-dependent lookup, because RECT lives in the global namespace.
// Failures then print left, top, width and height.
static void PrintTo(const RECT& r, std::ostream* out) {
    *out << "{" << r.left << ", " << r.top << ", " << r.right - r.left << " x " << r.bottom - r.top
         << "}";
}
// EqualRect compares all four edges.
static bool operator==(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != FALSE;
}

namespace korvane::winui::test {
namespace {

// Measures the text with the screen DC. The previous font is selected back before the DC is
// released, so the DC is not left holding the caller's font.
SIZE textSize(HFONT font, const std::wstring& text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size;
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size;
}

class AboutWindowTest : public ::testing::Test {
protected:
    // form goes first because it was handed a pointer to about. The remaining messages are then
    // processed so nothing outlives the test.
    void TearDown() override {
        form.reset();
        about.reset();
        processMessages();
    }

    // A fresh About window for every test, owned by the application window.
    std::unique_ptr<TForm2> about = std::make_unique<TForm2>(instance(), application().Handle());
    ScriptedPrompts prompts;
    // Created only by the test that needs the main form.
    std::unique_ptr<TestForm1> form;
};

TEST_F(AboutWindowTest, IsAToolWindowWithoutCaptionButtons) {
    HWND window = about->Handle();
    EXPECT_EQ(windowClass(window), "TForm2");
    EXPECT_EQ(windowText(window), "About");
    EXPECT_FALSE(IsWindowVisible(window)) << "hidden until shown";
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 254);
    EXPECT_EQ(client.bottom, 224);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    // A caption but no system menu, so no caption buttons appear.
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_FALSE(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindow(window, GW_OWNER), application().Handle());
    // No child windows: every control is drawn onto the window's own surface.
    EXPECT_EQ(GetWindow(window, GW_CHILD), nullptr) << "everything is drawn on its surface";
}

TEST_F(AboutWindowTest, ControlsStandWhereTheWindowDescriptionPutsThem) {
    struct Drawn {
        const char* name;
        const TGraphicControl& control;
        RECT where;
    };
    const Drawn drawn[] = {
        {"Bevel1", about->Bevel1, rect(8, 8, 241, 209)},
        {"SpeedButton1", about->SpeedButton1, rect(16, 176, 225, 33)},
        {"Bevel2", about->Bevel2, rect(16, 16, 225, 153)},
        {"Image1", about->Image1, rect(40, 112, 177, 41)},
    };
    // Seven graphic controls: the four checked here, followed by the three labels at positions 4
    // to 6.
    ASSERT_EQ(about->graphicControls().size(), 7u);
    for (size_t i = 0; i < std::size(drawn); ++i) {
        SCOPED_TRACE(drawn[i].name);
        EXPECT_EQ(about->graphicControls()[i], &drawn[i].control) << "painting order";
        EXPECT_EQ(drawn[i].control.BoundsRect, drawn[i].where);
    }
    EXPECT_EQ(about->SpeedButton1.Caption, L"Close");
    EXPECT_FALSE(about->SpeedButton1.Glyph);

    // Labels sized to their texts, one line high.
    const TLabel* labels[] = {&about->Label1, &about->Label2, &about->Label3};
    const POINT corners[] = {{40, 24}, {40, 48}, {24, 64}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(about->graphicControls()[4 + i], labels[i]);
        const SIZE size = textSize(about->Font(), labels[i]->Caption);
        // Each label is one line high at 13 pixels, and as wide as its measured text.
        EXPECT_EQ(labels[i]->BoundsRect, rect(corners[i].x, corners[i].y, size.cx, 13));
    }
    EXPECT_EQ(about->Label1.Caption, L"Korvane for GP2X v0.1c RC2");
}

TEST_F(AboutWindowTest, LogoShowsTheWindowThroughItsTransparentColour) {
    about->Show();
    processMessages();
    const GdiObject<HBITMAP> logo = loadPicture(instance(), kAboutLogo);
    ASSERT_TRUE(logo);
    BITMAP info;
    GetObjectW(logo.get(), sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 175);
    EXPECT_EQ(info.bmHeight, 37);
    EXPECT_EQ(info.bmBitsPixel, 24);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, logo.get());
    // The bottom-left pixel of the bitmap gives the key colour.
    const COLORREF key = GetPixel(memory, 0, info.bmHeight - 1);
    const Capture shot = captureClient(about->Handle());
    int keyed = 0;
    int wrong = 0;
    for (int y = 0; y < info.bmHeight; ++y) {
        for (int x = 0; x < info.bmWidth; ++x) {
            const COLORREF picture = GetPixel(memory, x, y);
            // The capture is offset by Image1's corner at (40, 112); the 175 x 37 logo sits at the
            // top left of its 177 x 41 bounds.
            const COLORREF shown = shot.at(40 + x, 112 + y);
            if (picture == key) {
                ++keyed;
                // Keyed pixels must show the button face colour, which is the window's background.
                wrong += shown != GetSysColor(COLOR_BTNFACE);
            } else {
                wrong += shown != picture;
            }
        }
    }
    SelectObject(memory, old);
    DeleteDC(memory);
    EXPECT_GT(keyed, 0);
    EXPECT_EQ(wrong, 0);
}

// "About" shows the window modally; keys do not close it, "Close" does; it comes back unchanged
// and where it was left.
TEST_F(AboutWindowTest, OpensFromAboutAndOnlyCloseEndsIt) {
    form = std::make_unique<TestForm1>(prompts);
    form->setForm2(about.get());
    form->Show();
    HWND window = about->Handle();
    auto clickClose = [&] {
        const POINT close = centre(about->SpeedButton1.BoundsRect);
        // Posts a press and a release at the centre of Close, in client coordinates.
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(close.x, close.y));
        PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(close.x, close.y));
    };
    // The first lambda clicks the main form's third speed button, which shows the About window
    // modally. The second lambda receives a thread id and drives the window from there.
    whileModal([&] { postClick(form->Handle(), centre(form->SpeedButton3.BoundsRect)); },
               [&](DWORD thread) {
                   ASSERT_TRUE(waitForWindow(thread, [&](HWND w) { return w == window; }));
                   RECT frame;
                   GetWindowRect(window, &frame);
                   // A frame is centred when left plus right equals the screen width, to within
                   // one pixel.
                   EXPECT_NEAR(frame.left + frame.right, GetSystemMetrics(SM_CXSCREEN), 1);
                   EXPECT_NEAR(frame.top + frame.bottom, GetSystemMetrics(SM_CYSCREEN), 1);
                   EXPECT_FALSE(IsWindowEnabled(form->Handle()));
                   EXPECT_TRUE(waitUntil([&] {
                       GUITHREADINFO info{};
                       info.cbSize = sizeof info;
                       GetGUIThreadInfo(thread, &info);
                       return info.hwndActive == window;
                   })) << "not the active window";
                   for (WPARAM key : {VK_RETURN, VK_ESCAPE, VK_SPACE}) {
                       PostMessageW(window, WM_KEYDOWN, key, 1);
                       // For the key-up, bits 30 and 31 of lParam mark the key as previously down
                       // and now being released.
                       PostMessageW(window, WM_KEYUP, key, 1 | (3u << 30));
                   }
                   // Gives the posted keys time to be handled before visibility is checked.
                   Sleep(300);
                   EXPECT_TRUE(IsWindowVisible(window)) << "a key closed it";
                   // Moved to (40, 50) so the second round can check that the window keeps where
                   // it was left.
                   SetWindowPos(window, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
                   clickClose();
               });
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(IsWindowEnabled(form->Handle()));
    // Closing must re-enable the main form and make it active again.
    EXPECT_EQ(GetActiveWindow(), form->Handle());

    whileModal([&] { postClick(form->Handle(), centre(form->SpeedButton3.BoundsRect)); },
               [&](DWORD thread) {
                   ASSERT_TRUE(waitForWindow(thread, [&](HWND w) { return w == window; }));
                   RECT frame;
                   GetWindowRect(window, &frame);
                   EXPECT_EQ(frame.left, 40);
                   EXPECT_EQ(frame.top, 50);
                   clickClose();
               });
    EXPECT_FALSE(IsWindowVisible(window));
}

} // namespace
} // namespace korvane::winui::test
