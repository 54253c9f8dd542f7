#include "ui/pictures.h"
#include "ui/prompts.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <exception>
#include <memory>

using namespace korvane::ui;

int main(int argc, char* argv[]) {
    // The program reads no argument of its own, and none is handed to Qt to interpret either.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setApplicationVersion(KORVANE_VERSION);
    QApplication::setDesktopFileName("korvane");
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(mainIcon())));

    ModalPrompts prompts;
    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = std::make_unique<TForm1>(prompts, builtInSettings());
        // Owned by the main window and destroyed with it; transient for it on screen.
        Form1->setForm2(new TForm2(Form1.get()));
    } catch (const std::exception& error) {
        showApplicationError(error);
        return 1;
    }
    Form1->show();
    return QApplication::exec();
}
