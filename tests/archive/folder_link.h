#pragma once

#include <string>

namespace korvane::test {

// An extraction folder holding a folder that is a reparse point, leading to an empty folder
// outside it. Windows only (folder_link_windows.cpp), made in the first way that works here: a
// junction (FSCTL_SET_REPARSE_POINT) or a symbolic link (CreateSymbolicLinkW) in the scratch
// folder, both gone with the object; under wine, which makes neither, the symbolic links of
// the Unix side that scripts/test-windows.sh leaves in the folder KORVANE_TEST_UNIX_LINKS
// names: base/linked and base/sub/deeper/linked, both leading to outside/ (a Unix link that
// wine renames moves what it leads to, so they stay where they are).
class LinkedBase {
public:
    // place: where below the extraction folder the link stands, "linked" or "sub/deeper/linked".
    LinkedBase(const std::string& scratch, const std::string& place);
    ~LinkedBase();
    LinkedBase(const LinkedBase&) = delete;
    LinkedBase& operator=(const LinkedBase&) = delete;

    bool made() const { return !m_base.empty(); }
    // What each way gave, when none worked.
    const std::string& failures() const { return m_failures; }
    // The extraction folder, and the folder the link leads to.
    const std::string& base() const { return m_base; }
    const std::string& target() const { return m_target; }

private:
    std::string m_base;
    std::string m_target;
    std::string m_madeLink; // removed afterwards
    std::string m_failures;
};

} // namespace korvane::test
