/*
 * Provides file helpers for tests: a scratch folder with a random name under the system temporary
 * folder, made owner-only and removed with its contents on destruction, plus whole-file read and
 * write and joining paths.
 */
#include "scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace korvane::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::random_device random;
    const fs::path temporary = fs::temp_directory_path();
    // Tries up to 100 random names; create_directory returns false when a name exists, so another
    // is tried, and after 100 misses construction throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "korvane-test-" + std::to_string(random());
        // Made private, as mkdtemp makes it; false when the name is taken.
        std::error_code ec;
        if (fs::create_directory(temporary / name, ec)) {
            m_path = (temporary / name).string();
            // Replace leaves the owner read, write and enter rights and removes all rights from
            // anyone else.
            fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::replace, ec);
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder in " + temporary.string());
}

ScratchDir::~ScratchDir() {
    // Tests make folders read-only; give the owner back its rights so removal works.
    std::error_code ec;
    // Each folder gets its rights back as it is reached, before the iterator steps into it.
    // Symlinks are skipped so nothing outside is changed, and errors go to ec and end the walk
    // quietly.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

std::string pathBelow(const std::string& folder, const std::string& relative) {
    return fs::path(folder + "/" + relative).make_preferred().string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(content.data(), static_cast<std::streamsize>(content.size())))
        throw std::runtime_error("cannot write " + path);
}

} // namespace korvane::test
