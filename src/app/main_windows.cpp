// korvane.exe: the application object, its two windows and the message loop, on Win32.
#include "winui/application.h"
#include "winui/prompts.h"
#include "winui/unit1.h"
#include "winui/unit2.h"

#include <windows.h>

#include <exception>
#include <memory>

using namespace korvane::winui;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // The program reads no argument.
    try {
        TApplication application(instance);
        ModalPrompts prompts(instance, application.Handle());
        auto Form1 =
            std::make_unique<TForm1>(instance, application.Handle(), prompts, builtInSettings());
        auto Form2 = std::make_unique<TForm2>(instance, application.Handle());
        Form1->setForm2(Form2.get());
        application.Run(*Form1);
    } catch (const std::exception& error) {
        // A window that cannot be built ends the program.
        showApplicationError(error);
        return 1;
    }
    return 0;
}
