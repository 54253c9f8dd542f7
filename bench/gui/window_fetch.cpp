// Fetches one URL into a file through a shown TForm1: its client, its progress handler and its
// bar, exactly as a click's transfer drives them. With a third argument it writes there the
// transfer's own wall time in microseconds, without Qt's start-up. With --hidden the window is
// never shown, so the bar never paints: the difference is what painting costs.
// Usage: korvane-window-fetch [--hidden] URL FILE [TIMING_FILE]
#include "support/files.h"
#include "ui/prompts.h"
#include "ui/unit1.h"

#include <QApplication>

#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <string_view>

int main(int argc, char* argv[]) {
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    const bool hidden = argc > 1 && std::string_view(argv[1]) == "--hidden";
    if (hidden) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: korvane-window-fetch [--hidden] URL FILE [TIMING_FILE]\n";
        return 2;
    }
    korvane::ui::ModalPrompts prompts;
    korvane::ui::TForm1 form(prompts, korvane::ui::builtInSettings());
    if (!hidden)
        form.show();
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    try {
        korvane::FileStream file = korvane::createFileForWriting(argv[2]);
        form.IdHTTP1.HandleRedirects = true;
        form.IdHTTP1.Get(argv[1], file);
        file.close();
        form.setProgressPosition(0);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (argc == 4)
        std::ofstream(argv[3])
            << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() << '\n';
    return 0;
}
