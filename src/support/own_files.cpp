#include "support/own_files.h"

#include "support/folders.h"

#include <algorithm>
#include <string_view>

namespace korvane {

namespace {

// The files the portable folder holds, from the build: "/"-separated, since no name holds one.
constexpr const char* kShippedFiles = KORVANE_SHIPPED_FILES;

std::vector<std::string> shippedFiles() {
    std::vector<std::string> names;
    const std::string all = kShippedFiles;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('/', start), all.size());
        if (end > start)
            names.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace

std::string foldedName(const std::string& name) {
    // Beyond ASCII, the letters whose folded form is an ASCII one: the Kelvin sign, the long s
    // and the dotless i, as ext4's case folding, FAT's and exFAT's up-case tables take them.
    static constexpr struct {
        const char* spelling;
        char folded;
    } kAscii[] = {{"\xe2\x84\xaa", 'k'}, {"\xc5\xbf", 's'}, {"\xc4\xb1", 'i'}};
    std::string folded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        bool replaced = false;
        for (const auto& letter : kAscii) {
            const std::string_view spelling = letter.spelling;
            if (std::string_view(name).substr(i).starts_with(spelling)) {
                folded += letter.folded;
                i += spelling.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded;
}

std::vector<std::string> ownFiles(const std::string& programFolder) {
    std::vector<std::string> files;
    for (const auto& name : shippedFiles())
        files.push_back(programFolder + name);
    files.push_back(programFolder + kPackageStateFile);
    if (const std::string exe = executablePath(); !exe.empty())
        files.push_back(exe);
    return files;
}

} // namespace korvane
