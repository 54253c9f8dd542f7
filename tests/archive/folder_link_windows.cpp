// Reparse points for the tests, made in whichever way this system or wine allows.
#include "folder_link.h"

#include "support/windows_text.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
#include <windows.h>
#include <winioctl.h>

namespace korvane::test {

namespace {

using windows::wideFromAnsi;

bool isReparsePoint(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction at `at` (an empty folder made here) to `target`; the error when none.
DWORD makeJunction(const std::wstring& at, const std::wstring& target) {
    if (!::CreateDirectoryW(at.c_str(), nullptr))
        return ::GetLastError();
    const HANDLE folder =
        ::CreateFileW(at.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::RemoveDirectoryW(at.c_str());
        return error;
    }
    // The mount point's buffer: tag, lengths, then the NT path and the path to show, each
    // with its closing NUL.
    const std::wstring substitute = L"\\??\\" + target;
    const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto printBytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    const std::size_t pathBytes = substituteBytes + printBytes + 2 * sizeof(wchar_t);
    std::vector<BYTE> buffer(8 + 8 + pathBytes, 0);
    auto put16 = [&](std::size_t at, WORD value) { std::memcpy(&buffer[at], &value, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buffer[0], &tag, 4);
    put16(4, static_cast<WORD>(8 + pathBytes));
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, static_cast<WORD>(substituteBytes + sizeof(wchar_t)));
    put16(14, printBytes);
    std::memcpy(&buffer[16], substitute.data(), substituteBytes);
    std::memcpy(&buffer[16 + substituteBytes + sizeof(wchar_t)], target.data(), printBytes);
    DWORD returned = 0;
    const bool set =
        ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    const DWORD error = set ? 0 : ::GetLastError();
    ::CloseHandle(folder);
    if (error != 0)
        ::RemoveDirectoryW(at.c_str());
    return error;
}

} // namespace

LinkedBase::LinkedBase(const std::string& scratch, const std::string& place) {
    std::string relative = place;
    for (char& c : relative)
        if (c == '/')
            c = '\\';
    const std::string base = scratch + "\\linked-base";
    const std::string target = scratch + "\\outside";
    const std::string at = base + "\\" + relative;
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    std::filesystem::create_directories(target);
    const std::wstring wideAt = wideFromAnsi(at);
    const std::wstring wideTarget = wideFromAnsi(target);
    auto made = [&] {
        m_base = base;
        m_target = target;
        m_madeLink = at;
    };

    const DWORD junction = makeJunction(wideAt, wideTarget);
    if (junction == 0 && isReparsePoint(wideAt)) {
        made();
        return;
    }
    if (junction == 0) {
        ::RemoveDirectoryW(wideAt.c_str());
        m_failures = "a junction: made, but no reparse point";
    } else {
        m_failures = "a junction: error " + std::to_string(junction);
    }

    if (::CreateSymbolicLinkW(wideAt.c_str(), wideTarget.c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY |
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        if (isReparsePoint(wideAt)) {
            made();
            return;
        }
        // Wine 8 says it made one and leaves nothing there.
        ::RemoveDirectoryW(wideAt.c_str());
        m_failures += "; a symbolic link: made, but no reparse point there";
    } else {
        m_failures += "; a symbolic link: error " + std::to_string(::GetLastError());
    }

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
    m_base = unixBase;
    m_target = std::string(links) + "\\outside";
}

LinkedBase::~LinkedBase() {
    if (!m_madeLink.empty())
        ::RemoveDirectoryW(wideFromAnsi(m_madeLink).c_str());
}

} // namespace korvane::test
