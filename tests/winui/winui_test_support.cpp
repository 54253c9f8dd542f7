/*
 * Helpers shared by the winui tests. A global test environment creates one TApplication before the
 * first test and deletes it after the last, so application() is usable only while tests run. Input
 * helpers either post messages straight to a window and pump them, or feed the system input queue
 * through SendInput; screen captures copy pixels into a Capture that can be saved as a .bmp.
 * Waiting helpers poll for up to ten seconds, and whileModal pairs an action that blocks in a
 * modal loop on the window thread with a driver thread that finds and works the modal windows.
 */
#include "winui_test_support.h"

#include "winui/forms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace korvane::winui::test {
namespace {

TApplication* g_application = nullptr;

class WindowsEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { g_application = new TApplication(GetModuleHandleW(nullptr)); }
    void TearDown() override {
        delete g_application;
        g_application = nullptr;
    }
};

// Registering the environment during static initialisation makes gtest run its SetUp before any
// test without a call from main; gtest takes ownership of the object.
[[maybe_unused]] const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

// Copies a screen rectangle into a 32-bit top-down DIB and converts it to COLORREF values starting
// from the top row, so pixel i lies at x = i % width, y = i / width.
Capture captureScreen(int left, int top, int width, int height) {
    Capture capture;
    capture.width = width;
    capture.height = height;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
    GdiFlush();
    const auto* pixels = static_cast<const unsigned char*>(bits);
    capture.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < capture.pixels.size(); ++i)
        capture.pixels[i] = RGB(pixels[i * 4 + 2], pixels[i * 4 + 1], pixels[i * 4]);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return capture;
}

} // namespace

// Valid only between the environment's SetUp and TearDown; outside that span it dereferences null.
TApplication& application() {
    return *g_application;
}

HINSTANCE instance() {
    return GetModuleHandleW(nullptr);
}

// Records every title asked for and answers from the front of the queue; with nothing queued, the
// test fails and nullopt is returned.
std::optional<std::string> ScriptedPrompts::browseForFolder(const std::string& title) {
    browserTitles.push_back(title);
    if (folders.empty()) {
        ADD_FAILURE() << "the folder browser was opened without an answer";
        return std::nullopt;
    }
    std::optional<std::string> answer = folders.front();
    folders.pop_front();
    return answer;
}

TestForm1::TestForm1(Prompts& prompts)
    : TCustomForm1(instance(), application().Handle(), prompts) {}

TestForm1::~TestForm1() {
    destroyHandle();
}

// Counts each click and then runs the hook, if one is set, so a test can act from inside the
// click.
void TestForm1::SpeedButton1Click() {
    ++downloads;
    if (onDownload)
        onDownload();
}

void TestForm1::SpeedButton2Click() {
    ++updates;
    if (onUpdate)
        onUpdate();
}

RECT childRect(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Takes a size rather than a far corner: rect(10, 20, 30, 40) is {10, 20, 40, 60}.
RECT rect(int left, int top, int width, int height) {
    return {left, top, left + width, top + height};
}

POINT centre(const RECT& r) {
    // Integer halves round toward zero: left 10 and right 21 give x 15.
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::string windowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    // The extra character leaves room for the terminator; the string is then cut to the count
    // actually copied, which can be shorter.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), length + 1)));
    return text;
}

std::wstring wideWindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

std::string windowClass(HWND window) {
    char name[256];
    const int length = GetClassNameA(window, name, sizeof name);
    // A failed call returns 0, giving an empty name.
    return std::string(name, static_cast<size_t>(length > 0 ? length : 0));
}

void postClick(HWND window, POINT point, UINT down, UINT up) {
    // Any down message other than WM_LBUTTONDOWN is flagged as the right button; the up message
    // carries no buttons.
    const WPARAM buttons = down == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON;
    PostMessageW(window, down, buttons, MAKELPARAM(point.x, point.y));
    PostMessageW(window, up, 0, MAKELPARAM(point.x, point.y));
    // The messages are only posted, so they are dispatched here, in order, before the helper
    // returns.
    processMessages();
}

void postKey(HWND window, WPARAM key) {
    // The scan code goes in bits 16 to 23 of lParam and the repeat count of 1 in the low bits; the
    // key-up adds bits 30 and 31, meaning previous state down and key released.
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC))
                        << 16;
    PostMessageW(window, WM_KEYDOWN, key, scan | 1);
    PostMessageW(window, WM_KEYUP, key, scan | 1 | (3u << 30));
    processMessages();
}

// Presses the keys in order and releases them in reverse, so {VK_CONTROL, 'A'} gives Ctrl down, A
// down, A up, Ctrl up, delivered to whichever window has focus; no messages are pumped here.
void sendKeys(const std::vector<WORD>& keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *it;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void sendClick(POINT screenPoint) {
    SetCursorPos(screenPoint.x, screenPoint.y);
    // Each event carries the point as well: wine may not yet have seen the cursor arrive there.
    const LONG x = MulDiv(screenPoint.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    const LONG y = MulDiv(screenPoint.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    INPUT inputs[2]{};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        input.mi.dx = x;
        input.mi.dy = y;
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(2, inputs, sizeof(INPUT));
}

void bringToFront(HWND window) {
    SetForegroundWindow(window);
    processMessages();
}

Capture captureClient(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // The client origin in screen coordinates plus the client size give the rectangle on screen,
    // without the frame.
    return captureScreen(origin.x, origin.y, client.right, client.bottom);
}

Capture captureWindow(HWND window) {
    RECT frame;
    GetWindowRect(window, &frame);
    return captureScreen(frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
}

bool Capture::save(const std::string& path) const {
    // Rows are padded to four bytes and written from the bottom row up, as the file's positive
    // height requires; padding bytes stay zero because only the first width*3 bytes of each row
    // are filled.
    const int row = (width * 3 + 3) / 4 * 4;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(row * height);
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::vector<unsigned char> bytes(static_cast<size_t>(row));
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const COLORREF c = at(x, y);
            bytes[static_cast<size_t>(x * 3)] = GetBValue(c);
            bytes[static_cast<size_t>(x * 3 + 1)] = GetGValue(c);
            bytes[static_cast<size_t>(x * 3 + 2)] = GetRValue(c);
        }
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    return std::fclose(out) == 0;
}

std::vector<HWND> visibleWindows(DWORD thread) {
    std::vector<HWND> windows;
    // Lists the visible top-level windows of the given thread; the lambda captures nothing, so it
    // converts to the callback type, and returning TRUE keeps the enumeration going.
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM found) -> BOOL {
            if (IsWindowVisible(window))
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// Polls the condition every 20 ms and returns false once ten seconds have passed with it still
// false; it pumps no messages on the calling thread.
bool waitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Returns the first visible window of the thread that match accepts, or nullptr when none appears
// in time.
HWND waitForWindow(DWORD thread, const std::function<bool(HWND)>& match) {
    HWND found = nullptr;
    waitUntil([&] {
        for (HWND window : visibleWindows(thread)) {
            if (match(window)) {
                found = window;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Runs act on this thread, which is expected to block in a modal loop, while drive runs on a
// second thread with this thread's id so it can find and operate the modal windows. An exception
// from act is rethrown after the driver finishes; one from drive is rethrown after act returns.
void whileModal(const std::function<void()>& act, const std::function<void(DWORD)>& drive) {
    const DWORD windowsThread = GetCurrentThreadId();
    std::atomic<bool> acted{false};
    std::exception_ptr failure;
    std::thread driver([&] {
        try {
            drive(windowsThread);
        } catch (...) {
            failure = std::current_exception();
        }
        // A box the driver left open is closed, so that the test goes on to report.
        if (!waitUntil([&] { return acted.load(); })) {
            ADD_FAILURE() << "a modal window was left open";
            while (!acted) {
                for (HWND window : visibleWindows(windowsThread)) {
                    const std::string name = windowClass(window);
                    if (name != "TForm1" && name != "TApplication")
                        PostMessageW(window, WM_CLOSE, 0, 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    try {
        act();
    } catch (...) {
        // acted must be set before the join, or the driver's closing loop would never end and the
        // join would not return.
        acted = true;
        driver.join();
        throw;
    }
    acted = true;
    driver.join();
    // The join makes the driver's write to failure visible here.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace korvane::winui::test
