// korvane.exe: the application object, its two windows and the message loop, on Win32.
#include "catalogue/host_setting.h"
#include "support/windows_text.h"
#include "winui/application.h"
#include "winui/prompts.h"
#include "winui/unit1.h"
#include "winui/unit2.h"

#include <shellapi.h>
#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace korvane::winui;

namespace {

// The arguments after the program's name, in the ANSI code page.
std::vector<std::string> commandLineArguments() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; arguments != nullptr && i < count; ++i)
        args.push_back(korvane::windows::ansiFromWide(arguments[i]));
    LocalFree(arguments);
    return args;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const korvane::catalogue::WindowArguments arguments =
        korvane::catalogue::parseWindowArguments(commandLineArguments());
    if (arguments.help || !arguments.error.empty()) {
        // A windows program has no console to print on: the usage comes in a box.
        const std::string text = arguments.error.empty()
                                     ? std::string(korvane::catalogue::kWindowUsage)
                                     : arguments.error + "\n" + korvane::catalogue::kWindowUsage;
        MessageBoxA(nullptr, text.c_str(), kApplicationTitle,
                    MB_OK | (arguments.error.empty() ? MB_ICONINFORMATION : MB_ICONSTOP));
        return arguments.error.empty() ? 0 : 2;
    }
    try {
        TApplication application(instance);
        ModalPrompts prompts(instance, application.Handle());
        auto Form1 = std::make_unique<TForm1>(instance, application.Handle(), prompts,
                                              startSettings(arguments.server));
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
