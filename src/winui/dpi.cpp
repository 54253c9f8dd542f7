/*
 * Resolves the DPI-awareness and per-window DPI calls at run time, falling back to older ones
 * where the newer are absent or fail. becomeDpiAware tries each way in turn and stops at the first
 * that succeeds. dpiOf and frameAround keep their looked-up function pointers in function-local
 * statics, so the lookup is done once per process. Without the newer calls, dpiOf reads the
 * screen's vertical DPI and frameAround computes the frame without a DPI.
 */
#include "winui/dpi.h"

namespace korvane::winui {
namespace {

// What the newer calls are, looked up by name: none of them may be an import the system lacks.
using SetAwarenessContext = BOOL(WINAPI*)(HANDLE);
using SetAwareness = HRESULT(WINAPI*)(int);
using SetAware = BOOL(WINAPI*)();
using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
const HANDLE kPerMonitorV2 = reinterpret_cast<HANDLE>(-4);
const HANDLE kPerMonitor = reinterpret_cast<HANDLE>(-3);
constexpr int kProcessPerMonitorDpiAware = 2;

// GetModuleHandleW does not load user32, so the lookup relies on it being loaded already; the cast
// through void* turns the FARPROC into the wanted pointer type.
template <class Call> Call user32Call(const char* name) {
    return reinterpret_cast<Call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

} // namespace

void becomeDpiAware() {
    // Windows 10 1703 and later, then 10 1607, then 8.1, then Vista.
    if (const auto set = user32Call<SetAwarenessContext>("SetProcessDpiAwarenessContext")) {
        // If per-monitor v2 is refused, v1 is tried; when both fail, control goes on to shcore.
        if (set(kPerMonitorV2) || set(kPerMonitor))
            return;
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        const auto set = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        // The library is freed right after the call, whether or not it succeeded.
        const bool done = set != nullptr && SUCCEEDED(set(kProcessPerMonitorDpiAware));
        FreeLibrary(shcore);
        if (done)
            return;
    }
    // The last resort's result is not checked.
    if (const auto set = user32Call<SetAware>("SetProcessDPIAware"))
        set();
}

UINT dpiOf(HWND window) {
    static const auto forWindow = user32Call<GetDpiForWindowCall>("GetDpiForWindow");
    if (forWindow != nullptr && window != nullptr) {
        // A 0 answer falls back to the screen's DPI.
        if (const UINT dpi = forWindow(window); dpi != 0)
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A non-positive reading gives kDesignDpi, 96.
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

RECT frameAround(RECT client, DWORD style, DWORD exStyle, UINT dpi) {
    static const auto forDpi = user32Call<AdjustForDpi>("AdjustWindowRectExForDpi");
    // Without the DPI call, or when it fails, the frame is the one for the system's DPI; fitFrame
    // in forms.cpp measures and corrects the client size afterwards.
    if (forDpi == nullptr || !forDpi(&client, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(&client, style, FALSE, exStyle);
    return client;
}

} // namespace korvane::winui
