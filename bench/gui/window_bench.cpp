// The main window for bench/gui: its handlers run as a click runs them, without a person.
//   korvane-window-bench batch CATALOGUE_URL OUT TIMING_FILE [--hidden]
//     "Check for updates [ ONLINE ]" then "Download" on a shown TForm1 (offscreen, or on the
//     display the platform names), the packages unpacked into OUT; writes the two clicks' wall
//     and processor times in microseconds, without Qt's start-up. With --hidden the window is
//     never shown: what painting and the event pumping cost.
//   korvane-window-bench cli-install HOST[:PORT] OUT TIMING_FILE
//     korvane-cli's install run inside the same kind of process, timed the same way.
//   korvane-window-bench show CATALOGUE_URL
//     The program itself with another catalogue address: the window shown, the message loop
//     run until it is closed, the real boxes.
// Archives go to the folder of this executable, as the program's go to its own.
#include "cli/cli.h"
#include "support/folders.h"
#include "ui/controls.h"
#include "ui/prompts.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

#include <QAbstractButton>
#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

long long processorMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// A box would wait for a person: every one is written to stderr and counted instead.
class CountingPrompts final : public korvane::ui::Prompts {
public:
    void showError(const QString& text) override { note("error", text); }
    void showMessage(const QString& text) override { note("message", text); }
    std::optional<QString> browseForFolder(const QString&) override { return std::nullopt; }
    int shown = 0;

private:
    void note(const char* kind, const QString& text) {
        std::cerr << kind << ": " << text.toStdString() << '\n';
        ++shown;
    }
};

template <typename Work> bool timed(const std::string& timingFile, Work work) {
    const auto start = std::chrono::steady_clock::now();
    const long long processorStart = processorMicroseconds();
    const bool ok = work();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::ofstream(timingFile)
        << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() << ' '
        << processorMicroseconds() - processorStart << '\n';
    return ok;
}

// For KORVANE_BENCH_EVENTS: "<CLOCK_MONOTONIC seconds> <event>" lines as the batch goes,
// through the window's own handlers: the last report of a transfer, the extraction's first
// wait, the end of a "Download" click.
void noteEvents(korvane::ui::TForm1& form, const char* path) {
    static std::ofstream events(path);
    auto note = [](const char* event) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        events << now.tv_sec << '.' << std::setw(3) << std::setfill('0') << now.tv_nsec / 1000000
               << ' ' << event << std::endl;
    };
    form.IdHTTP1.OnWork = [&form, note, work = form.IdHTTP1.OnWork](korvane::net::TIdHTTP& sender,
                                                                    korvane::net::TWorkMode mode,
                                                                    std::int32_t count) {
        work(sender, mode, count);
        if (count == sender.responseContentLength())
            note("transferred");
    };
    form.ZipMaster1.WhileWaiting = [note, wait = form.ZipMaster1.WhileWaiting,
                                    first = true]() mutable {
        if (first)
            note("extracting");
        first = false;
        wait();
    };
    // Connected after the window's own handler, so called once it has returned.
    QObject::connect(form.SpeedButton1, &QAbstractButton::clicked, [note] { note("batch-ended"); });
}

int usage() {
    std::cerr << "usage: korvane-window-bench batch CATALOGUE_URL OUT TIMING_FILE [--hidden]\n"
                 "       korvane-window-bench cli-install HOST[:PORT] OUT TIMING_FILE\n"
                 "       korvane-window-bench show CATALOGUE_URL\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(korvane::ui::kApplicationTitle);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const korvane::ui::Form1Settings settings{
        args.size() > 1 ? args[1] : "", korvane::programFolder(), {}};

    if (args.size() == 2 && args[0] == "show") {
        korvane::ui::ModalPrompts prompts;
        korvane::ui::TForm1 form(prompts, settings);
        form.setForm2(new korvane::ui::TForm2(&form));
        if (const char* path = std::getenv("KORVANE_BENCH_EVENTS"))
            noteEvents(form, path);
        form.show();
        return QApplication::exec();
    }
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
    if ((args.size() == 4 || (args.size() == 5 && args[4] == "--hidden")) && args[0] == "batch") {
        CountingPrompts prompts;
        korvane::ui::TForm1 form(prompts, settings);
        if (args.size() == 4) {
            form.show();
            QApplication::processEvents();
            form.repaint(); // the first whole-window paint is start-up, not the batch
        }
        form.setExtractionFolder(args[2]);
        QApplication::processEvents();
        const bool ok = timed(args[3], [&] {
            form.SpeedButton2->click();
            form.SpeedButton1->click();
            return prompts.shown == 0;
        });
        return ok ? 0 : 1;
    }
    return usage();
}
