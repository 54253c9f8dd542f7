#pragma once

#include "winui/forms.h"

#include <windows.h>

namespace korvane::winui {

// The About window: the program's name and version, a notice, addresses and the logo, and a
// "Close" button that takes no focus and has no shortcut. It has no caption buttons; closing
// only hides it.
class TForm2 final : public TForm {
public:
    TForm2(HINSTANCE instance, HWND applicationWindow);
    ~TForm2() override;

    TBevel Bevel1;
    TSpeedButton SpeedButton1;
    TBevel Bevel2;
    TImage Image1;
    TLabel Label1;
    TLabel Label2;
    TLabel Label3;

    // "Close": ends the modal showing.
    void SpeedButton1Click();

    static constexpr int kClientWidth = 254;
    static constexpr int kClientHeight = 224;
};

} // namespace korvane::winui
