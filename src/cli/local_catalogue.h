#pragma once

#include "catalogue/file_table.h"

#include <string>
#include <vector>

namespace korvane {
class MainView;
namespace batch {
struct PackageFiles;
}
} // namespace korvane

namespace korvane::cli {

// The catalogue file already in the current folder, read into the view's rows and the tables
// as an update would fill them. Throws korvane::Error "Cannot open file ..." when there is none.
void readLocalCatalogue(MainView& view, catalogue::FileTable& FileServerTable,
                        catalogue::FileTable& FileLocalTable);

// The rows whose text is one of the names, in row order; a name that is no row is a usage
// error for the command.
std::vector<int> namedRows(const MainView& view, const std::vector<std::string>& names,
                           const std::string& command);

// The archive of row r in the program folder.
std::string rowArchive(const catalogue::FileTable& FileLocalTable, int r);

struct CommandIo;

// The archive's problem on err, and with listThem the changed and missing files on out, one
// "\tchanged: PATH" or "\tmissing: PATH" line each (none for a package not unpacked).
void reportFiles(CommandIo& io, const batch::PackageFiles& files, bool listThem);

// DIR, or the program folder when no --folder was given.
std::string folderOrProgramFolder(const std::string& folder);

} // namespace korvane::cli
