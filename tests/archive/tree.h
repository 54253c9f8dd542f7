#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace korvane::test {

// What a folder holds, links not followed: for comparing extraction trees.
struct TreeNode {
    char type = '?'; // 'f' file, 'd' folder, 'l' link
    std::string content;
    std::int64_t modified = 0; // files only

    bool operator==(const TreeNode&) const = default;
};
using Tree = std::map<std::string, TreeNode>;

Tree snapshot(const std::string& root);

inline std::ostream& operator<<(std::ostream& out, const TreeNode& node) {
    return out << node.type << " " << node.content.size() << " bytes, time " << node.modified;
}

} // namespace korvane::test
