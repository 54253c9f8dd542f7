// The arrows between the folders under src/: every #include names a folder its own may use,
// and only ui and app include Qt.
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// The folders each folder may include directly; what those may include comes with them.
const std::map<std::string, std::set<std::string>> kArrows = {
    {"support", {}},          {"net", {"support"}},     {"catalogue", {"net"}},
    {"inflate", {"support"}}, {"archive", {"inflate"}}, {"batch", {"catalogue", "archive"}},
    {"ui", {"batch"}},        {"winui", {"batch"}},     {"cli", {"batch"}},
    {"app", {"ui", "winui"}},
};
// Only these folders may include a header given in angle brackets whose name starts with Q.
const std::set<std::string> kQtFolders = {"ui", "app"};

// A depth-first walk over kArrows that returns the folder itself and every folder its arrows lead
// to. For example, "archive" gives {archive, inflate, support}. The insert's result keeps a folder
// that two paths reach from being walked twice. kArrows.at requires a known folder, which
// arrowViolations checks before calling.
std::set<std::string> reachable(const std::string& folder) {
    std::set<std::string> seen{folder};
    std::vector<std::string> open{folder};
    while (!open.empty()) {
        const std::string next = open.back();
        open.pop_back();
        for (const auto& target : kArrows.at(next)) {
            if (seen.insert(target).second)
                open.push_back(target);
        }
    }
    return seen;
}

// The folder under root that the include names, or empty when it is none of ours (the
// standard library, the system, a generated file). A quoted name is looked for beside the
// includer first, as the compiler does.
std::string includedFolder(const fs::path& root, const fs::path& includer,
                           const std::string& included, bool quoted) {
    // The trailing "/" keeps a sibling such as "src2" from counting as being under root "src".
    // folderOf then takes the text up to the next "/", so root/archive/x.h gives "archive".
    const std::string rootText = fs::weakly_canonical(root).string() + "/";
    auto folderOf = [&](const fs::path& path) -> std::string {
        const std::string text = fs::weakly_canonical(path).string();
        if (!text.starts_with(rootText))
            return {};
        return text.substr(rootText.size(), text.find('/', rootText.size()) - rootText.size());
    };
    if (quoted) {
        const fs::path beside = includer.parent_path() / included;
        // The path beside the includer is used when a file exists there or when the name is
        // written as relative. So "../net/socket.h" from archive/x.cpp gives "net" even though no
        // such file exists; weakly_canonical resolves ".." without the file.
        if (fs::exists(beside) || included.starts_with("../") || included.starts_with("./"))
            return folderOf(beside);
    }
    // Otherwise the first segment of the name counts only if it is a known folder, so <vector> or
    // <gtest/gtest.h> gives empty.
    const std::string first = included.substr(0, included.find('/'));
    return kArrows.count(first) ? first : std::string();
}

bool isQt(const std::string& included) {
    // Any name that starts with Q counts, so both <QString> and <QtCore/QObject> do.
    return included.starts_with("Q");
}

// One line per include that breaks an arrow, as "folder/file: #include <what>: why".
std::vector<std::string> arrowViolations(const fs::path& root) {
    // Group 1 is the opening delimiter and group 2 the name. Spaces are allowed around "#", as in
    // "  #  include", and anything after the closing delimiter is ignored.
    static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<std::string> violations;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        const fs::path relative = fs::relative(item.path(), root);
        // The first segment of the path under root is the folder whose arrows apply.
        const std::string folder = relative.begin()->string();
        const std::string where = relative.string() + ": ";
        // A file in an unknown folder is reported once, and its includes are not read.
        if (!kArrows.count(folder)) {
            violations.push_back(where + "no arrows are known for folder " + folder);
            continue;
        }
        const std::set<std::string> allowed = reachable(folder);
        std::ifstream in(item.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, includeLine))
                continue;
            const bool quoted = m[1] == "\"";
            const std::string included = m[2];
            const std::string shown = where + "#include " + (quoted ? "\"" : "<") + included +
                                      (quoted ? "\"" : ">") + ": ";
            // Angle-bracket Qt names are judged by kQtFolders alone and never looked up as
            // folders. In a Qt folder they simply pass.
            if (!quoted && isQt(included)) {
                if (!kQtFolders.count(folder))
                    violations.push_back(shown + "Qt below ui");
                continue;
            }
            const std::string target = includedFolder(root, item.path(), included, quoted);
            // An empty target is not one of ours and always passes.
            if (!target.empty() && !allowed.count(target))
                violations.push_back(shown + folder + " may not include " + target);
        }
    }
    // Sorting makes the result independent of the order the directory walk returns files in, so
    // the rows can give their expectations in a fixed order.
    std::sort(violations.begin(), violations.end());
    return violations;
}

TEST(IncludeArrows, TheSourcesKeepThem) {
    // The real source tree: the failure message lists every broken arrow, one per line.
    const std::vector<std::string> violations = arrowViolations(KORVANE_SRC_DIR);
    std::string shown;
    for (const auto& v : violations)
        shown += v + "\n";
    EXPECT_TRUE(violations.empty()) << shown;
}

TEST(IncludeArrows, AStrayIncludeIsCaught) {
    struct Row {
        const char* name;
        const char* file;
        const char* content;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"net includes archive",
         "net/x.cpp",
         "#include \"archive/zip.h\"\n",
         {"net/x.cpp: #include \"archive/zip.h\": net may not include archive"}},
        {"archive includes net",
         "archive/x.cpp",
         "  #  include \"net/socket.h\" // note\n",
         {"archive/x.cpp: #include \"net/socket.h\": archive may not include net"}},
        {"support includes catalogue",
         "support/x.h",
         "#include <catalogue/ini.h>\n",
         {"support/x.h: #include <catalogue/ini.h>: support may not include catalogue"}},
        {"inflate includes archive",
         "inflate/x.cpp",
         "#include \"archive/zip_format.h\"\n#include \"support/error.h\"\n",
         {"inflate/x.cpp: #include \"archive/zip_format.h\": inflate may not include archive"}},
        {"archive reaches support through inflate",
         "archive/x.cpp",
         "#include \"inflate/inflater.h\"\n#include \"support/error.h\"\n",
         {}},
        {"cli includes ui",
         "cli/x.cpp",
         "#include \"ui/unit1.h\"\n",
         {"cli/x.cpp: #include \"ui/unit1.h\": cli may not include ui"}},
        {"a relative path into another folder",
         "archive/x.cpp",
         "#include \"../net/socket.h\"\n",
         {"archive/x.cpp: #include \"../net/socket.h\": archive may not include net"}},
        {"batch includes Qt",
         "batch/x.cpp",
         "#include <QString>\n",
         {"batch/x.cpp: #include <QString>: Qt below ui"}},
        {"cli includes Qt",
         "cli/x.cpp",
         "#include <QtCore/QObject>\n",
         {"cli/x.cpp: #include <QtCore/QObject>: Qt below ui"}},
        {"the Win32 windows include the Qt ones",
         "winui/x.cpp",
         "#include \"ui/unit1.h\"\n#include <QWidget>\n",
         {"winui/x.cpp: #include \"ui/unit1.h\": winui may not include ui",
          "winui/x.cpp: #include <QWidget>: Qt below ui"}},
        {"a folder without arrows",
         "plugins/x.cpp",
         "#include \"support/error.h\"\n",
         {"plugins/x.cpp: no arrows are known for folder plugins"}},
        {"what the arrows allow, also further down",
         "app/main.cpp",
         "#include <QApplication>\n#include \"ui/unit1.h\"\n#include \"catalogue/ini.h\"\n"
         "#include \"support/error.h\"\n#include <vector>\n#include \"app/own.h\"\n",
         {}},
        {"the folder's own file, quoted without its folder",
         "archive/x.cpp",
         "#include \"table.inc\"\n",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        // Each row gets a fresh tree holding every known folder, plus archive/table.inc, so the
        // quoted "table.inc" row finds its file beside the includer.
        for (const auto& [folder, _] : kArrows)
            fs::create_directory(dir.file(folder));
        fs::create_directories(fs::path(dir.file(row.file)).parent_path());
        writeFile(dir.file(row.file), row.content);
        writeFile(dir.file("archive/table.inc"), "");
        EXPECT_EQ(arrowViolations(dir.path()), row.expected);
    }
}

} // namespace
} // namespace korvane::test
