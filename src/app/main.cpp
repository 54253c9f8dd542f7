/*
 * Starts the Qt build of the program: it reads its own arguments first and leaves on help or a bad
 * argument before any window exists, then builds the application object, the main window with its
 * prompts and start settings, attaches the second window, and returns the exit code of Qt's event
 * loop.
 */
#include "catalogue/host_setting.h"
#include "ui/classic.h"
#include "ui/prompts.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace korvane::ui;

int main(int argc, char* argv[]) {
    // The program's own arguments only: none is handed to Qt to interpret.
    const korvane::catalogue::WindowArguments arguments =
        korvane::catalogue::parseWindowArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (arguments.help || !arguments.error.empty()) {
        if (!arguments.error.empty())
            std::fprintf(stderr, "korvane: %s\n", arguments.error.c_str());
        std::fprintf(arguments.help ? stdout : stderr, "%s\n", korvane::catalogue::kWindowUsage);
        // Help prints usage to stdout and exits 0; an error goes with the usage to stderr and
        // exits 2.
        return arguments.error.empty() ? 0 : 2;
    }
    // Qt sees only the program name, or nothing when argv is empty, so no argument is read as a Qt
    // option; qtArgc must outlive the application, which keeps a reference to it.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setApplicationVersion(KORVANE_VERSION);
    QApplication::setDesktopFileName("korvane");
    QApplication::setWindowIcon(mainWindowIcon());

    ModalPrompts prompts;
    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = std::make_unique<TForm1>(prompts, startSettings(arguments.server));
        // Owned by the main window and destroyed with it; transient for it on screen.
        Form1->setForm2(new TForm2(Form1.get()));
    } catch (const std::exception& error) {
        // A main window that cannot be built ends the program with code 1 before the event loop
        // starts.
        showApplicationError(error);
        return 1;
    }
    Form1->show();
    return QApplication::exec();
}
