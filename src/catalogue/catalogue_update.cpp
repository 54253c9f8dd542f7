/*
 * Fetches the catalogue into a file in the current folder, then fills the main view and the two
 * file tables from it. updateCatalogue writes the download and closes the file, putting the
 * progress bar back to 0 on every path. Only then does it read the file back through
 * fillFromCatalogue, which takes the row names from [items] and reads each row's tick and table
 * entries with one pass per section.
 */
#include "catalogue/catalogue_update.h"

#include "catalogue/ini_file.h"
#include "net/http_client.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "support/main_view.h"

#include <utility>
#include <vector>

namespace korvane::catalogue {

std::string catalogueFilePath() {
    // Worked out on each call, from the current folder at that moment.
    return withTrailingSeparator(currentFolder()) + kCatalogueFileName;
}

void fillFromCatalogue(const TIniFile& ini, MainView& view, FileTable& FileServerTable,
                       FileTable& FileLocalTable) {
    std::vector<std::string> names;
    ini.readSection("items", names);
    view.setRows(names);

    // The count is taken from the view after setRows rather than from names.
    const int rowCount = view.rowCount();
    // Every row's keys at once: one reading of the file per section, however many rows.
    std::vector<std::string> rowTexts;
    std::vector<std::string> serverKeys;
    std::vector<std::string> localKeys;
    for (int r = 0; r < rowCount; ++r) {
        rowTexts.push_back(view.rowText(r));
        // Row 0's keys are FileServer0 and FileLocal0, and its entries land at position 1.
        serverKeys.push_back("FileServer" + std::to_string(r));
        localKeys.push_back("FileLocal" + std::to_string(r));
    }
    // Ticks are keyed by each row's text, and a row without a key is unticked.
    const std::vector<bool> ticks = ini.readTicks("items", rowTexts, false);
    // A missing key reads as "0".
    std::vector<std::string> servers = ini.readStrings("FileServer", serverKeys, "0");
    std::vector<std::string> locals = ini.readStrings("FileLocal", localKeys, "0");
    for (int r = 0; r < rowCount; ++r) {
        const auto i = static_cast<std::size_t>(r);
        view.setTicked(r, ticks[i]);
        // The tables grow past 100 entries for a longer catalogue.
        FileServerTable.set(r + 1, std::move(servers[i]));
        FileLocalTable.set(r + 1, std::move(locals[i]));
    }
}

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
            // Rethrows the fetch's own error, not a close failure.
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

    // Reached only after both the fetch and the close succeed.
    fillFromCatalogue(TIniFile(catalogueFilePath()), view, FileServerTable, FileLocalTable);
}

} // namespace korvane::catalogue
