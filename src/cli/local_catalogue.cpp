/*
 * Helpers the offline commands share: the catalogue file in the current folder read into the
 * view's rows and both tables, row names turned into row indices, and a row's archive path under
 * the program folder.
 */
#include "cli/local_catalogue.h"

#include "batch/download_batch.h"
#include "catalogue/catalogue_update.h"
#include "catalogue/ini_file.h"
#include "cli/commands.h"
#include "support/error.h"
#include "support/folders.h"
#include "support/input_file.h"
#include "support/main_view.h"
#include "support/os_message.h"

#include <algorithm>
#include <cerrno>

namespace korvane::cli {

void readLocalCatalogue(MainView& view, catalogue::FileTable& FileServerTable,
                        catalogue::FileTable& FileLocalTable) {
    const std::string path = catalogue::catalogueFilePath();
    // The file is opened here only to test that it exists, so a missing file is reported with its
    // full path and the system's text for ENOENT.
    if (!InputFile(path).isOpen())
        throw Error(pathError("open", "file", fullPath(path), osMessage(ENOENT)));
    const catalogue::TIniFile ini(path);
    catalogue::fillFromCatalogue(ini, view, FileServerTable, FileLocalTable);
}

std::vector<int> namedRows(const MainView& view, const std::vector<std::string>& names,
                           const std::string& command) {
    std::vector<int> rows;
    for (const auto& name : names) {
        bool found = false;
        for (int r = 0; r < view.rowCount(); ++r) {
            if (view.rowText(r) == name) {
                rows.push_back(r);
                found = true;
            }
        }
        if (!found)
            throw UsageError{command + ": the catalogue has no row \"" + name + "\""};
    }
    // Sorting and making the list unique gives each row once, whether a name is repeated or one
    // text sits on several rows; names b, a, b matching rows 2 and 0 give {0, 2}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::string rowArchive(const catalogue::FileTable& FileLocalTable, int r) {
    // Row r's entry sits at index r + 1 in the table; a row past the table's end is looked up with
    // an empty name instead of calling at().
    const std::string local = r + 1 <= FileLocalTable.size() ? FileLocalTable.at(r + 1) : "";
    return programFolder() + batch::archiveFileName(local);
}

} // namespace korvane::cli
