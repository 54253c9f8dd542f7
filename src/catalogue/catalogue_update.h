#pragma once

#include "catalogue/file_table.h"

#include <string>

namespace korvane {
class MainView;
namespace net {
class TIdHTTP;
}
} // namespace korvane

namespace korvane::catalogue {

// The local copy of the catalogue, kept in the current folder.
inline constexpr const char* kCatalogueFileName = "checklistupdate.ini";
// Its full path in the current folder as it is now: an extraction moves the current folder.
std::string catalogueFilePath();

// The catalogue server built into the program (host, or host:port).
std::string builtInCatalogueHost();
// "http://" + host + "/uploads/checklistupdate.txt"
std::string catalogueAddress(const std::string& host);

class TIniFile;

// Steps 6 and 7 of the update on a catalogue file already fetched: the view's rows and ticks,
// and positions 1 to N of the tables.
void fillFromCatalogue(const TIniFile& ini, MainView& view, FileTable& FileServerTable,
                       FileTable& FileLocalTable);

// "Check for updates [ ONLINE ]": fetches the catalogue at address into the catalogue file in
// the current folder, then fills the view's rows and ticks and positions 1 to N of the tables.
// Failures leave as korvane::Error; a failed fetch leaves the rows, ticks and tables alone and
// the progress bar at 0.
void updateCatalogue(MainView& view, net::TIdHTTP& http, FileTable& FileServerTable,
                     FileTable& FileLocalTable, const std::string& address);

} // namespace korvane::catalogue
