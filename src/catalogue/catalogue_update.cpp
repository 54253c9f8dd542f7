#include "catalogue/catalogue_update.h"

#include "catalogue/ini_file.h"
#include "net/http_client.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "support/main_view.h"

#include <vector>

namespace korvane::catalogue {

namespace {

std::string catalogueFilePath() {
    std::string folder = currentFolder();
    if (!folder.ends_with('/'))
        folder += '/';
    return folder + kCatalogueFileName;
}

} // namespace

std::string builtInCatalogueHost() {
    return KORVANE_CATALOGUE_HOST;
}

std::string catalogueAddress(const std::string& host) {
    return "http://" + host + "/uploads/checklistupdate.txt";
}

void updateCatalogue(MainView& view, net::TIdHTTP& http, FileTable& FileServerTable,
                     FileTable& FileLocalTable, const std::string& address) {
    {
        FileStream file = createFileForWriting(catalogueFilePath());
        http.HandleRedirects = true;
        try {
            http.Get(address, file);
        } catch (...) {
            // The file keeps what arrived; the bar goes back before the error is shown. The
            // fetch's error is the one to show, not a later one at closing.
            try {
                file.close();
            } catch (const FileError&) {
            }
            view.setProgressPosition(0);
            throw;
        }
        try {
            file.close();
        } catch (const FileError&) {
            view.setProgressPosition(0);
            throw;
        }
        view.setProgressPosition(0);
    }

    const TIniFile ini(catalogueFilePath());
    std::vector<std::string> names;
    ini.readSection("items", names);
    view.setRows(names);

    const int rowCount = view.rowCount();
    for (int r = 0; r < rowCount; ++r) {
        view.setTicked(r, ini.readTick("items", view.rowText(r), false));
        const std::string number = std::to_string(r);
        FileServerTable.set(r + 1, ini.readString("FileServer", "FileServer" + number, "0"));
        FileLocalTable.set(r + 1, ini.readString("FileLocal", "FileLocal" + number, "0"));
    }
}

} // namespace korvane::catalogue
