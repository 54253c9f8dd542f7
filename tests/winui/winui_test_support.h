#pragma once

#include "winui/application.h"
#include "winui/prompts.h"
#include "winui/unit1_window.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::winui::test {

// The one application object of the test process, made before the first test.
TApplication& application();
HINSTANCE instance();

// Answers the window's boxes and folder browser from a script, recording what was asked.
class ScriptedPrompts final : public Prompts {
public:
    void showError(const std::string& text) override { errors.push_back(text); }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    std::optional<std::string> browseForFolder(const std::string& title) override;

    std::vector<std::string> errors;
    std::vector<std::string> messages;
    std::vector<std::string> browserTitles;
    std::deque<std::optional<std::string>> folders;
};

// The main window with the routines' two handlers replaced by what the test gives.
class TestForm1 final : public TCustomForm1 {
public:
    explicit TestForm1(Prompts& prompts);
    ~TestForm1() override;

    void SpeedButton1Click() override;
    void SpeedButton2Click() override;

    std::function<void()> onDownload;
    std::function<void()> onUpdate;
    int downloads = 0;
    int updates = 0;
};

// A child window's rectangle in its parent's client pixels.
RECT childRect(HWND child);
RECT rect(int left, int top, int width, int height);
POINT centre(const RECT& r);
std::string windowText(HWND window);
std::wstring wideWindowText(HWND window);
std::string windowClass(HWND window);

// Posts a press and a release of a mouse button at a point of the window's client area, then
// handles the messages.
void postClick(HWND window, POINT point, UINT down = WM_LBUTTONDOWN, UINT up = WM_LBUTTONUP);
// Posts a key press and its release to the window, then handles the messages.
void postKey(HWND window, WPARAM key);
// Real input through the system, as a person's: keys pressed in order and released in reverse.
void sendKeys(const std::vector<WORD>& keys);
void sendClick(POINT screenPoint);
// Makes the window the foreground window, so that real input goes to it.
void bringToFront(HWND window);

// The pixels of a window's client area as they are on the screen, or of the whole window
// with its frame.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    COLORREF at(POINT p) const { return at(p.x, p.y); }
    // As a 24-bit bitmap file.
    bool save(const std::string& path) const;
};
Capture captureClient(HWND window);
Capture captureWindow(HWND window);

// The top-level windows of a thread, visible ones only.
std::vector<HWND> visibleWindows(DWORD thread);
// Waits until a visible top-level window of the thread matches, for at most ten seconds.
HWND waitForWindow(DWORD thread, const std::function<bool(HWND)>& match);
// Waits until the condition holds, for at most ten seconds; answers whether it did.
bool waitUntil(const std::function<bool()>& condition);

// Runs drive on a thread of its own while act runs here, on the windows' thread: act waits in a
// modal window that drive inspects and closes. Should drive fail to close it, every window it
// left open is closed, so that act returns.
void whileModal(const std::function<void()>& act, const std::function<void(DWORD)>& drive);

} // namespace korvane::winui::test
