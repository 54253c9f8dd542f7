#pragma once

#include <string>

namespace korvane::test {

// folder + "/" + relative, with "\\" for "/" on Windows, as fullPath gives a path back.
std::string pathBelow(const std::string& folder, const std::string& relative);

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    // pathBelow(path(), relative)
    std::string file(const std::string& relative) const { return pathBelow(m_path, relative); }

private:
    std::string m_path;
};

// Whole-file helpers for fixtures.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

} // namespace korvane::test
