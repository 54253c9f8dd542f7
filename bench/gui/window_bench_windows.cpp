// The Win32 main window for bench/gui, under wine: its handlers run as a click runs them,
// without a person.
//   korvane-window-bench.exe batch CATALOGUE_URL OUT TIMING_FILE
//     "Check for updates [ ONLINE ]" then "Download" on a shown TForm1, the packages unpacked
//     into OUT; writes the two clicks' wall and processor times in microseconds, without the
//     window's start-up.
//   korvane-window-bench.exe cli-install HOST[:PORT] OUT TIMING_FILE
//     korvane-cli's install run inside the same kind of process, timed the same way.
// Archives go to the folder of this executable, as the program's go to its own.
#include "cli/cli.h"
#include "support/folders.h"
#include "winui/application.h"
#include "winui/prompts.h"
#include "winui/unit1.h"

#include <windows.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

long long microseconds(const FILETIME& time) {
    return static_cast<long long>(
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10);
}

long long processorMicroseconds() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    return microseconds(kernel) + microseconds(user);
}

long long wallMicroseconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return now.QuadPart * 1000000 / frequency.QuadPart;
}

// A box would wait for a person: every one is written to stderr and counted instead.
class CountingPrompts final : public korvane::winui::Prompts {
public:
    void showError(const std::string& text) override { note("error", text); }
    void showMessage(const std::string& text) override { note("message", text); }
    std::optional<std::string> browseForFolder(const std::string&) override { return std::nullopt; }
    int shown = 0;

private:
    void note(const char* kind, const std::string& text) {
        std::cerr << kind << ": " << text << '\n';
        ++shown;
    }
};

template <typename Work> bool timed(const std::string& timingFile, Work work) {
    const long long start = wallMicroseconds();
    const long long processorStart = processorMicroseconds();
    const bool ok = work();
    std::ofstream(timingFile) << wallMicroseconds() - start << ' '
                              << processorMicroseconds() - processorStart << '\n';
    return ok;
}

int usage() {
    std::cerr << "usage: korvane-window-bench batch CATALOGUE_URL OUT TIMING_FILE\n"
                 "       korvane-window-bench cli-install HOST[:PORT] OUT TIMING_FILE\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "cli-install") {
        return timed(args[3],
                     [&] {
                         std::ostringstream out;
                         return korvane::cli::run(
                                    {"install", "--server", args[1], "--folder", args[2]}, out,
                                    std::cerr) == 0;
                     })
                   ? 0
                   : 1;
    }
    if (args.size() != 4 || args[0] != "batch")
        return usage();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    korvane::winui::TApplication application(instance);
    CountingPrompts prompts;
    korvane::winui::TForm1 form(instance, application.Handle(), prompts,
                                {args[1], korvane::programFolder(), {}});
    ShowWindow(application.Handle(), SW_SHOWNA);
    form.Show();
    korvane::winui::processMessages();
    form.setExtractionFolder(args[2]);
    korvane::winui::processMessages();
    const bool ok = timed(args[3], [&] {
        form.SpeedButton2.OnClick();
        form.SpeedButton1.OnClick();
        return prompts.shown == 0;
    });
    return ok ? 0 : 1;
}
