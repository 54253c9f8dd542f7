/*
 * Wires the main window's components to the routines. startSettings works out the catalogue
 * address and program folder before the window exists. The constructor connects the HTTP and
 * archive callbacks, so progress and waits keep the window responsive. It then runs FormCreate
 * through the busy handler and finally reports any settings problem.
 */
#include "winui/unit1.h"

#include "batch/download_batch.h"
#include "catalogue/catalogue_update.h"
#include "catalogue/host_setting.h"
#include "support/error.h"
#include "support/folders.h"
#include "winui/prompts.h"

namespace korvane::winui {

Form1Settings startSettings(const std::optional<std::string>& server) {
    const std::string folder = programFolder();
    const catalogue::HostSetting host = catalogue::hostSetting(server, folder);
    // The fields are, in order, the catalogue address, the program folder and the problem text;
    // the problem is empty when the settings were usable.
    return {catalogue::catalogueAddress(host.host), folder, catalogue::problemGoingOn(host)};
}

TForm1::TForm1(HINSTANCE instance, HWND applicationWindow, Prompts& prompts, Form1Settings settings)
    : TCustomForm1(instance, applicationWindow, prompts),
      ZipMaster1([this](const std::string& text) { showMessage(text); }),
      m_settings(std::move(settings)) {
    IdHTTP1.OnWork = [this](net::TIdHTTP& sender, net::TWorkMode mode, std::int32_t count) {
        IdHTTP1Work(sender, mode, count);
    };
    // Long waits without a report: the server between two blocks, an extraction.
    IdHTTP1.WhileWaiting = [this] { keepAlive(); };
    ZipMaster1.WhileWaiting = [this] { keepAlive(); };
    // After every control and component exists, before the window is first shown.
    handle([this] { FormCreate(); });
    // Shown after FormCreate, so the window and its components already exist.
    if (!m_settings.settingsProblem.empty())
        showException(prompts, Error(m_settings.settingsProblem));
}

TForm1::~TForm1() {
    // Destroys the window while IdHTTP1, ZipMaster1 and the tables still exist, so no late message
    // reaches a handler using a destroyed member.
    destroyHandle();
}

void TForm1::IdHTTP1Work(net::TIdHTTP& Sender, net::TWorkMode, std::int32_t AWorkCount) {
    // Draws the received count against the response's content length, then lets the window process
    // its messages.
    showWorkProgress(*this, Sender.responseContentLength(), AWorkCount);
    keepAlive();
}

void TForm1::SpeedButton1Click() {
    batch::downloadBatch(*this, IdHTTP1, ZipMaster1, FileServerTable, FileLocalTable,
                         m_settings.programFolder);
}

void TForm1::SpeedButton2Click() {
    catalogue::updateCatalogue(*this, IdHTTP1, FileServerTable, FileLocalTable,
                               m_settings.catalogueAddress);
}

void TForm1::FormCreate() {
    ZipMaster1.LoadUnzipLibrary();
}

} // namespace korvane::winui
