// Shows both windows as they look after "Check for updates [ ONLINE ]" and "Download" on the
// demo catalogue and writes them, frames included, as bitmaps into the folder named on the
// command line: main-window.bmp, main-window-columns.bmp (a catalogue longer than a column,
// mid-transfer) and about-window.bmp; and sizes.txt, every window's and control's size and
// place as measured, at the DPI the windows were laid out for. Run under wine on a virtual
// desktop.
#include "winui/application.h"
#include "winui/prompts.h"
#include "winui/unit1_window.h"
#include "winui/unit2.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace korvane::winui;

namespace {

// The form with both button handlers emptied, so a click cannot start anything that changes the
// windows while they are photographed.
class ShownForm1 final : public TCustomForm1 {
public:
    using TCustomForm1::TCustomForm1;
    // The window is destroyed while the object is still a ShownForm1; inside TCustomForm1's
    // destructor, virtual calls would resolve to the base.
    ~ShownForm1() override { destroyHandle(); }
    void SpeedButton1Click() override {}
    void SpeedButton2Click() override {}
};

// Copies the window's whole frame from the screen, so whatever covers it on the desktop is copied
// too, and writes it as a 24-bit .bmp. Returns false if the file cannot be opened or if any write
// or the close fails.
bool saveWindow(HWND window, const std::string& path) {
    RECT frame;
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height; // bottom-up, as the file keeps it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    // The DIB section exposes the pixels through bits, already in the layout the file stores, so
    // they are written unchanged.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    // GdiFlush makes sure the blit has finished before bits is read.
    GdiFlush();
    // Each row is padded to a multiple of four bytes: a width of 175 gives 525 bytes of pixels,
    // rounded up to 528.
    const DWORD size = static_cast<DWORD>((width * 3 + 3) / 4 * 4 * height);
    BITMAPFILEHEADER file{};
    // The type mark every .bmp file starts with; the pixels begin right after the two headers.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    bool written = false;
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                  std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                  std::fwrite(bits, 1, size, out) == size;
        // The file is closed even when a write failed, and a failed close also counts as failure.
        written = std::fclose(out) == 0 && written;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return written;
}

// One line per control: name, left, top, then width x height.
void writeRect(std::FILE* out, const char* name, RECT r) {
    std::fprintf(out, "  %-14s %4ld %4ld %4ld x %ld\n", name, r.left, r.top, r.right - r.left,
                 r.bottom - r.top);
}

RECT childRect(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    // A RECT is two POINTs in a row, so both corners are mapped from screen coordinates to the
    // parent's client coordinates.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Names in drawn are paired by position with form.graphicControls(), so they must follow the order
// in which the form keeps its graphic controls, and there must be no more names than controls.
void writeForm(std::FILE* out, const char* name, const TForm& form,
               const std::vector<std::pair<const char*, HWND>>& children,
               const std::vector<const char*>& drawn) {
    RECT client;
    GetClientRect(form.Handle(), &client);
    RECT frame;
    GetWindowRect(form.Handle(), &frame);
    // The client rectangle's left and top are 0, so its right and bottom are the client size.
    std::fprintf(out, "%s at %u dpi: client %ld x %ld, frame %ld x %ld\n", name, form.Dpi(),
                 client.right, client.bottom, frame.right - frame.left, frame.bottom - frame.top);
    for (const auto& [childName, child] : children)
        writeRect(out, childName, childRect(child));
    for (std::size_t i = 0; i < drawn.size(); ++i)
        writeRect(out, drawn[i], form.graphicControls()[i]->BoundsRect);
}

// Windowed controls are measured through their handles and drawn ones through their BoundsRect.
// Returns false if the file cannot be opened or closed.
bool writeSizes(const std::string& path, const TCustomForm1& form, const TForm2& about) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    writeForm(out, "Form1", form,
              {{"ProgressBar1", form.ProgressBar1},
               {"CheckListBox1", form.CheckListBox1.Handle()},
               {"Memo1", form.Memo1},
               {"Edit1", form.Edit1}},
              {"SpeedButton2", "Bevel1", "Label1", "SpeedButton1", "SpeedButton3", "Label2",
               "Bevel2", "SpeedButton4"});
    std::fprintf(
        out, "  check-list row %ld high\n",
        static_cast<long>(SendMessageW(form.CheckListBox1.Handle(), LB_GETITEMHEIGHT, 0, 0)));
    writeForm(out, "Form2", about, {},
              {"Bevel1", "SpeedButton1", "Bevel2", "Image1", "Label1", "Label2", "Label3"});
    return std::fclose(out) == 0;
}

// Pumps messages for about half a second (20 rounds of 25 ms) so the windows have finished
// painting before they are copied.
void settle() {
    for (int i = 0; i < 20; ++i) {
        processMessages();
        Sleep(25);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Every output path is the folder plus a file name, so the separator is added once here.
    const std::string folder = std::string(argv[1]) + "\\";
    HINSTANCE instance = GetModuleHandleW(nullptr);
    TApplication application(instance);
    ModalPrompts prompts(instance, application.Handle());
    ShownForm1 form(instance, application.Handle(), prompts);
    TForm2 about(instance, application.Handle());

    form.setRows({"GPFCE 0.3 (NES)", "PicoDrive 1.35 (Mega Drive)", "fMSX 3.2 (MSX)",
                  "GnGeo 0.7 (Neo Geo)"});
    // Ticking rows 0, 1 and 3 matches the three "Downloaded" log lines below.
    for (int row : {0, 1, 3})
        form.setTicked(row, true);
    form.setExtractionFolder("C:\\Korvane\\");
    for (const char* line :
         {"[+] GPFCE 0.3 (NES) Downloaded", "[+] PicoDrive 1.35 (Mega Drive) Downloaded",
          "[+] GnGeo 0.7 (Neo Geo) Downloaded"})
        form.appendLog(line);
    form.Show();
    // Focus plus a selection on row 0 make the first row appear selected in the picture.
    SetFocus(form.CheckListBox1.Handle());
    SendMessageW(form.CheckListBox1.Handle(), LB_SETCURSEL, 0, 0);
    settle();
    if (!saveWindow(form.Handle(), folder + "main-window.bmp"))
        return 1;

    // A catalogue longer than a column, in the middle of a transfer.
    std::vector<std::string> rows;
    for (int i = 1; i <= 40; ++i)
        rows.push_back("Package " + std::to_string(i));
    form.setRows(rows);
    // 60000 of 100001 leaves the bar about 60% full.
    form.setProgressMaximum(100001);
    form.setProgressPosition(60000);
    settle();
    if (!saveWindow(form.Handle(), folder + "main-window-columns.bmp"))
        return 1;

    about.Show();
    settle();
    if (!saveWindow(about.Handle(), folder + "about-window.bmp"))
        return 1;
    // Sizes are written last, after both windows have been shown and laid out; exit code 1 marks
    // any failed write.
    return writeSizes(folder + "sizes.txt", form, about) ? 0 : 1;
}
