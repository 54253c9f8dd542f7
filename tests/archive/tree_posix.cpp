/*
 * Walks every item under root and records links by their target text (lstat, so links are not
 * followed), folders by type alone, and files by content and modification seconds. The keys are
 * paths relative to root.
 */
#include "tree.h"

#include "scratch_dir.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test {

Tree snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string path = item.path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        TreeNode node;
        if (S_ISLNK(st.st_mode)) {
            node.type = 'l';
            node.content = fs::read_symlink(item.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            node.type = 'd';
        } else {
            node.type = 'f';
            node.content = readFile(path);
            node.modified = st.st_mtime;
        }
        // root.size() + 1 skips root and the separator after it, so root must be given without a
        // trailing separator or each key loses its first character.
        tree[path.substr(root.size() + 1)] = node;
    }
    return tree;
}

} // namespace korvane::test
