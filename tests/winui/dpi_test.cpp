// The windows at another DPI: every place and size of the 96-dpi layout scaled, the font and
// the pictures with them, laid out again when the system says the window's monitor has
// another DPI (WM_DPICHANGED), and back at 96 dpi every pixel where it was.
#include "winui_test_support.h"

#include "winui/check_list.h"
#include "winui/dpi.h"
#include "winui/pictures.h"
#include "winui/unit2.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvane::winui::test {
namespace {

// The layout of both windows at 96 dpi, left, top, width and height.
struct Place {
    const char* name;
    RECT at96;
};

const Place kMainChildren[] = {
    {"ProgressBar1", rect(16, 352, 249, 17)},
    {"CheckListBox1", rect(8, 56, 425, 193)},
    {"Memo1", rect(8, 384, 425, 65)},
    {"Edit1", rect(16, 283, 249, 21)},
};
const Place kMainDrawn[] = {
    {"SpeedButton2", rect(8, 8, 337, 41)},  {"Bevel1", rect(8, 320, 425, 57)},
    {"Label1", rect(16, 336, 109, 13)},     {"SpeedButton1", rect(280, 328, 145, 41)},
    {"SpeedButton3", rect(352, 8, 81, 41)}, {"Label2", rect(16, 264, 145, 13)},
    {"Bevel2", rect(8, 256, 425, 57)},      {"SpeedButton4", rect(280, 264, 145, 41)},
};
const Place kAboutDrawn[] = {
    {"Bevel1", rect(8, 8, 241, 209)},
    {"SpeedButton1", rect(16, 176, 225, 33)},
    {"Bevel2", rect(16, 16, 225, 153)},
    {"Image1", rect(40, 112, 177, 41)},
};

// Within a pixel of the 96-dpi rectangle times the factor, corner and size.
void expectScaled(const RECT& got, const RECT& at96, double factor) {
    EXPECT_NEAR(got.left, at96.left * factor, 1.0);
    EXPECT_NEAR(got.top, at96.top * factor, 1.0);
    EXPECT_NEAR(got.right - got.left, (at96.right - at96.left) * factor, 1.0);
    EXPECT_NEAR(got.bottom - got.top, (at96.bottom - at96.top) * factor, 1.0);
}

// As the system tells a window that its monitor has another DPI.
void sendDpiChanged(HWND window, UINT dpi) {
    RECT frame;
    GetWindowRect(window, &frame);
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&frame));
}

SIZE clientSize(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    return {client.right, client.bottom};
}

SIZE bitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    return {info.bmWidth, info.bmHeight};
}

// Every pixel of a bitmap, row by row from the top.
std::vector<COLORREF> pixelsOf(HBITMAP bitmap) {
    const SIZE size = bitmapSize(bitmap);
    std::vector<COLORREF> pixels;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (int y = 0; y < size.cy; ++y)
        for (int x = 0; x < size.cx; ++x)
            pixels.push_back(GetPixel(dc, x, y));
    SelectObject(dc, old);
    DeleteDC(dc);
    return pixels;
}

LONG fontHeight(HFONT font) {
    LOGFONTW info{};
    GetObjectW(font, sizeof info, &info);
    return info.lfHeight;
}

class DpiTest : public ::testing::Test {
protected:
    void TearDown() override {
        form.reset();
        about.reset();
        processMessages();
    }

    // The main window's places against the 96-dpi layout times the factor.
    void expectMainWindowAt(double factor) {
        const SIZE client = clientSize(form->Handle());
        EXPECT_NEAR(client.cx, 441 * factor, 1.0);
        EXPECT_NEAR(client.cy, 455 * factor, 1.0);
        const HWND children[] = {form->ProgressBar1, form->CheckListBox1.Handle(), form->Memo1,
                                 form->Edit1};
        for (std::size_t i = 0; i < std::size(children); ++i) {
            SCOPED_TRACE(kMainChildren[i].name);
            expectScaled(childRect(children[i]), kMainChildren[i].at96, factor);
        }
        ASSERT_EQ(form->graphicControls().size(), std::size(kMainDrawn));
        for (std::size_t i = 0; i < std::size(kMainDrawn); ++i) {
            SCOPED_TRACE(kMainDrawn[i].name);
            const RECT got = form->graphicControls()[i]->BoundsRect;
            const RECT& at96 = kMainDrawn[i].at96;
            if (kMainDrawn[i].name[0] != 'L') {
                expectScaled(got, at96, factor);
                continue;
            }
            // A label is as wide as its text in the font, whose glyphs do not scale to the
            // pixel: its corner and its line's height scale.
            EXPECT_NEAR(got.left, at96.left * factor, 1.0);
            EXPECT_NEAR(got.top, at96.top * factor, 1.0);
            EXPECT_NEAR(got.bottom - got.top, 13 * factor, 1.0);
            EXPECT_NEAR(got.right - got.left, (at96.right - at96.left) * factor,
                        (at96.right - at96.left) * factor / 10);
        }
        EXPECT_NEAR(fontHeight(form->Font()), -11 * factor, 1.0);
        EXPECT_NEAR(SendMessageW(form->CheckListBox1.Handle(), LB_GETITEMHEIGHT, 0, 0), 13 * factor,
                    1.0);
    }

    ScriptedPrompts prompts;
    std::unique_ptr<TestForm1> form = std::make_unique<TestForm1>(prompts);
    std::unique_ptr<TForm2> about = std::make_unique<TForm2>(instance(), application().Handle());
};

TEST_F(DpiTest, TheMainWindowIsLaidOutForItsMonitorsDpiAndAgainWhenThatChanges) {
    // As made, for the DPI of the test's screen.
    expectMainWindowAt(form->Dpi() / 96.0);

    sendDpiChanged(form->Handle(), 144);
    EXPECT_EQ(form->Dpi(), 144u);
    expectMainWindowAt(1.5);
    // The pictures are the masters drawn for 150 %.
    const GdiObject<HBITMAP> master = loadPicture(instance(), L"SPEEDBUTTON1_150");
    ASSERT_TRUE(master);
    EXPECT_EQ(bitmapSize(form->SpeedButton1.Glyph.get()).cx, 48);
    EXPECT_EQ(pixelsOf(form->SpeedButton1.Glyph.get()), pixelsOf(master.get()));
    // The rows' check boxes are as high as the rows.
    form->setRows({"Row"});
    RECT item;
    SendMessageW(form->CheckListBox1.Handle(), LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
    const RECT box = TCheckListBox::checkBoxRect(item);
    EXPECT_EQ(box.bottom - box.top, item.bottom - item.top);

    // Back at 96 dpi, every place is the layout's, to the pixel, and so are the pictures.
    sendDpiChanged(form->Handle(), 96);
    const HWND children[] = {form->ProgressBar1, form->CheckListBox1.Handle(), form->Memo1,
                             form->Edit1};
    auto same = [](const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; };
    for (std::size_t i = 0; i < std::size(children); ++i)
        EXPECT_TRUE(same(childRect(children[i]), kMainChildren[i].at96)) << kMainChildren[i].name;
    for (std::size_t i = 0; i < std::size(kMainDrawn); ++i) {
        RECT got = form->graphicControls()[i]->BoundsRect;
        // A label's size is its text's in the font, which the system's own DPI may change
        // (wine's fonts for 144 dpi are others): its corner is the layout's.
        if (kMainDrawn[i].name[0] == 'L') {
            got.right = got.left + kMainDrawn[i].at96.right - kMainDrawn[i].at96.left;
            got.bottom = got.top + kMainDrawn[i].at96.bottom - kMainDrawn[i].at96.top;
        }
        EXPECT_TRUE(same(got, kMainDrawn[i].at96)) << kMainDrawn[i].name;
    }
    EXPECT_EQ(clientSize(form->Handle()).cx, 441);
    EXPECT_EQ(clientSize(form->Handle()).cy, 455);
    EXPECT_EQ(fontHeight(form->Font()), -11);
    EXPECT_EQ(pixelsOf(form->SpeedButton1.Glyph.get()),
              pixelsOf(loadPicture(instance(), speedButtonGlyphName(1)).get()));
}

TEST_F(DpiTest, TheAboutWindowToo) {
    sendDpiChanged(about->Handle(), 144);
    const SIZE client = clientSize(about->Handle());
    EXPECT_NEAR(client.cx, 254 * 1.5, 1.0);
    EXPECT_NEAR(client.cy, 224 * 1.5, 1.0);
    for (std::size_t i = 0; i < std::size(kAboutDrawn); ++i) {
        SCOPED_TRACE(kAboutDrawn[i].name);
        expectScaled(about->graphicControls()[i]->BoundsRect, kAboutDrawn[i].at96, 1.5);
    }
    EXPECT_EQ(bitmapSize(about->Image1.Picture.get()).cx, 263);
    EXPECT_EQ(bitmapSize(about->Image1.Picture.get()).cy, 56);
    EXPECT_NEAR(about->Label1.BoundsRect.left, 40 * 1.5, 1.0);
    EXPECT_NEAR(about->Label3.BoundsRect.top, 64 * 1.5, 1.0);
}

// Between the masters, the next one below is stretched by repeating pixels: no colour appears
// that the master lacks, so edges stay sharp and the colour not drawn stays the same.
TEST(DpiPictures, BetweenMastersPixelsAreRepeatedNotBlended) {
    struct Case {
        UINT dpi;
        const wchar_t* master;
        SIZE size;
    };
    const Case cases[] = {
        {96, L"SPEEDBUTTON2", {32, 32}},      {110, L"SPEEDBUTTON2", {37, 37}},
        {120, L"SPEEDBUTTON2_125", {40, 40}}, {160, L"SPEEDBUTTON2_150", {53, 53}},
        {240, L"SPEEDBUTTON2_200", {80, 80}}, {110, L"ABOUTLOGO", {201, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const bool logo = c.master[0] == L'A';
        const GdiObject<HBITMAP> picture =
            loadPicture(instance(), logo ? kAboutLogo : speedButtonGlyphName(2), c.dpi);
        ASSERT_TRUE(picture);
        EXPECT_EQ(bitmapSize(picture.get()).cx, c.size.cx);
        EXPECT_EQ(bitmapSize(picture.get()).cy, c.size.cy);
        const std::vector<COLORREF> master = pixelsOf(loadPicture(instance(), c.master).get());
        const std::set<COLORREF> colours(master.begin(), master.end());
        int foreign = 0;
        for (const COLORREF pixel : pixelsOf(picture.get()))
            foreign += colours.count(pixel) == 0;
        EXPECT_EQ(foreign, 0);
    }
    EXPECT_FALSE(loadPicture(instance(), nullptr, 144));
}

} // namespace
} // namespace korvane::winui::test
