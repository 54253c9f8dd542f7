#pragma once

#include "archive/zip_master.h"
#include "catalogue/file_table.h"
#include "net/http_client.h"
#include "winui/unit1_window.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace korvane::winui {

// Where the window's routines fetch and store; the program takes the built-in ones.
struct Form1Settings {
    std::string catalogueAddress;
    std::string programFolder; // ends with a separator
};
Form1Settings builtInSettings();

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
