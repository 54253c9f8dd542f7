// Extraction trees on Windows: keys with "/" as on POSIX, reparse points as links, the time
// the system keeps for the file.
#include "tree.h"

#include "support/windows_text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <windows.h>

namespace korvane::test {

Tree snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    Tree tree;
    const fs::path base = fs::path(root);
    for (const auto& item : fs::recursive_directory_iterator(base)) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ::GetFileAttributesExW(item.path().c_str(), GetFileExInfoStandard, &data);
        TreeNode node;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            node.type = 'l';
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            node.type = 'd';
        } else {
            node.type = 'f';
            std::ifstream in(item.path(), std::ios::binary);
            node.content.assign(std::istreambuf_iterator<char>(in), {});
            const std::uint64_t ticks =
                (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                data.ftLastWriteTime.dwLowDateTime;
            node.modified = static_cast<std::int64_t>(ticks / 10000000ull) - 11644473600ll;
        }
        // Names as UTF-8, "/" between them, as the archive's entries name them.
        tree[windows::utf8FromWide(fs::relative(item.path(), base).generic_wstring())] = node;
    }
    return tree;
}

} // namespace korvane::test
