// Fetches one URL into a file through a shown TForm1: its client, its progress handler and its
// bar, exactly as a click's transfer drives them. Usage: korvane-window-fetch URL FILE
#include "support/files.h"
#include "ui/prompts.h"
#include "ui/unit1.h"

#include <QApplication>

#include <exception>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: korvane-window-fetch URL FILE\n";
        return 2;
    }
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    korvane::ui::ModalPrompts prompts;
    korvane::ui::TForm1 form(prompts, korvane::ui::builtInSettings());
    form.show();
    QApplication::processEvents();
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
    return 0;
}
