#include "support/own_files.h"

#include "support/folders.h"

#include <algorithm>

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
