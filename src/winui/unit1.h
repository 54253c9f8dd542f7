#pragma once

#include "archive/zip_master.h"
#include "catalogue/file_table.h"
#include "net/http_client.h"
#include "winui/unit1_window.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::winui {

// Where the window's routines fetch and store.
struct Form1Settings {
    std::string catalogueAddress;
    std::string programFolder; // ends with a separator
    // Why korvane.ini could not be used, shown by the error display once the window is built.
    std::string settingsProblem;
};
// The program's: the catalogue host from the command line's --server, else korvane.ini's in
// the program folder, else the built-in one.
Form1Settings startSettings(const std::optional<std::string>& server);

// The main window with its components: the handlers are thin calls of the routines.
class TForm1 final : public TCustomForm1 {
public:
    TForm1(HINSTANCE instance, HWND applicationWindow, Prompts& prompts, Form1Settings settings);
    ~TForm1() override;

    net::TIdHTTP IdHTTP1;
    archive::TZipMaster ZipMaster1;
    // The process-wide tables the routines share.
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;

    void IdHTTP1Work(net::TIdHTTP& Sender, net::TWorkMode AWorkMode, std::int32_t AWorkCount);
    void SpeedButton1Click() override;
    void SpeedButton2Click() override;
    void FormCreate();

private:
    Form1Settings m_settings;
};

} // namespace korvane::winui
