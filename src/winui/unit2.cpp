/*
 * Builds the About window: the constructor places each drawn control by client-pixel bounds within
 * the 254 by 224 client area, hands every one to the form with addGraphicControl, and calls
 * applyDpi only after all seven are added. The "Close" button's click calls Close, and the
 * destructor destroys the window handle itself.
 */
#include "winui/unit2.h"

#include "winui/pictures.h"
#include "winui/window_basics.h"

namespace korvane::winui {
namespace {

constexpr FormDescription kForm2{L"TForm2", "About", TForm2::kClientWidth, TForm2::kClientHeight,
                                 false};

} // namespace

TForm2::TForm2(HINSTANCE instance, HWND applicationWindow)
    : TForm(instance, applicationWindow, kForm2), Bevel1(bounds(8, 8, 241, 209)),
      SpeedButton1(bounds(16, 176, 225, 33), L"Close", instance, nullptr,
                   [this] { SpeedButton1Click(); }),
      Bevel2(bounds(16, 16, 225, 153)), Image1(bounds(40, 112, 177, 41), instance, kAboutLogo),
      Label1(Font(), 40, 24, L"Korvane for GP2X v0.1c RC2"),
      Label2(Font(), 40, 48, L"Freeware. Use at your own risk."),
      Label3(Font(), 24, 64, L"korvane.example \u00b7 dl.korvane.example") {
    addGraphicControl(Bevel1);
    addGraphicControl(SpeedButton1);
    addGraphicControl(Bevel2);
    addGraphicControl(Image1);
    addGraphicControl(Label1);
    addGraphicControl(Label2);
    addGraphicControl(Label3);
    applyDpi();
}

// The handle goes in the destructor's body, while every member control the window draws still
// exists; members are destroyed only after this body ends.
TForm2::~TForm2() {
    destroyHandle();
}

void TForm2::SpeedButton1Click() {
    Close();
}

} // namespace korvane::winui
