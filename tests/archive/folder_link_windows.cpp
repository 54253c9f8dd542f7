// A folder link below an extraction folder, made in whichever way this system or wine allows.
#include "folder_link.h"

#include "support/windows_text.h"
#include "test_system.h"

#include <cstdlib>
#include <filesystem>
#include <windows.h>

namespace korvane::test {

namespace {

using windows::wideFromAnsi;

// True only when the attributes can be read and carry the reparse-point bit, so a missing path
// counts as no link.
bool isReparsePoint(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

LinkedBase::LinkedBase(const std::string& scratch, const std::string& place) {
    // Slashes become backslashes so the place joins the Windows paths below.
    std::string relative = place;
    for (char& c : relative)
        if (c == '/')
            c = '\\';
    const std::string base = scratch + "\\linked-base";
    const std::string target = scratch + "\\outside";
    const std::string at = base + "\\" + relative;
    // Only the link's parents are made, e.g. linked-base\sub\deeper for "sub/deeper/linked", since
    // the link itself must be created where nothing stands.
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    std::filesystem::create_directories(target);
    auto made = [&] {
        m_base = base;
        m_target = target;
        m_madeLink = at;
    };

    // The link is recorded in m_madeLink only when made here, so that only it is removed
    // afterwards.
    if (system::makeFolderLink(target, at, &m_failures)) {
        made();
        return;
    }

    // Fallback for wine: links the Unix side already left in place.
    const char* links = std::getenv("KORVANE_TEST_UNIX_LINKS");
    if (links == nullptr || *links == '\0') {
        m_failures += "; no symbolic links of the Unix side (KORVANE_TEST_UNIX_LINKS unset)";
        return;
    }
    const std::string unixBase = std::string(links) + "\\base";
    const std::string unixLink = unixBase + "\\" + relative;
    if (!isReparsePoint(wideFromAnsi(unixLink))) {
        m_failures += "; " + unixLink + " is no reparse point";
        return;
    }
    // m_madeLink stays empty, so the destructor leaves these Unix links alone.
    m_base = unixBase;
    m_target = std::string(links) + "\\outside";
}

LinkedBase::~LinkedBase() {
    // Removes the link itself; the outside folder it led to stays.
    if (!m_madeLink.empty())
        ::RemoveDirectoryW(wideFromAnsi(m_madeLink).c_str());
}

} // namespace korvane::test
