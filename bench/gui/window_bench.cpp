// Fetches one URL into a file through a shown TForm1: its client, its progress handler and its
// bar, exactly as a click's transfer drives them. With a third argument it writes there the
// transfer's own wall and processor times in microseconds, without Qt's start-up. With --hidden the
// window is never shown, so the bar never paints: the difference is what painting costs. Usage:
// korvane-window-fetch [--hidden] URL FILE [TIMING_FILE]
#include "cli/cli.h"
#include "support/file_stream.h"
#include "support/main_view.h"
#include "ui/prompts.h"
#include "ui/unit1.h"

#include <QApplication>

#include <chrono>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace {

long long processorMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

} // namespace

int main(int argc, char* argv[]) {
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--replay" && argc == 3) {
        korvane::ui::ModalPrompts prompts;
        korvane::ui::TForm1 form(prompts, korvane::ui::builtInSettings());
        form.show();
        QApplication::processEvents();
        form.repaint();
        const std::int64_t length = std::stoll(argv[2]) << 20;
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t count = 32768; count <= length; count += 32768)
            korvane::showWorkProgress(form, static_cast<std::int32_t>(length),
                                      static_cast<std::int32_t>(count));
        form.setProgressPosition(0);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        std::cout << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() << '\n';
        return 0;
    }
    const bool hidden = mode == "--hidden";
    const bool cli = mode == "--cli";
    if (hidden || cli) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: korvane-window-fetch [--hidden | --cli] URL FILE [TIMING_FILE]\n";
        return 2;
    }
    korvane::ui::ModalPrompts prompts;
    std::unique_ptr<korvane::ui::TForm1> form;
    if (!cli) {
        form = std::make_unique<korvane::ui::TForm1>(prompts, korvane::ui::builtInSettings());
        if (!hidden) {
            form->show();
            QApplication::processEvents();
            form->repaint(); // the first whole-window paint is start-up, not transfer
        }
    }
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    const long long processorStart = processorMicroseconds();
    try {
        if (cli) {
            std::ostringstream out;
            if (korvane::cli::run({"fetch", argv[1], argv[2]}, out, std::cerr, false) != 0)
                return 1;
        } else {
            korvane::FileStream file = korvane::createFileForWriting(argv[2]);
            form->IdHTTP1.HandleRedirects = true;
            form->IdHTTP1.Get(argv[1], file);
            file.close();
            form->setProgressPosition(0);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (argc == 4)
        std::ofstream(argv[3])
            << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() << ' '
            << processorMicroseconds() - processorStart << '\n';
    return 0;
}
