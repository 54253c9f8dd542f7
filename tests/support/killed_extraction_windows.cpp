// A file being written, on Windows: the extraction shares its files with nobody, so it is
// seen from outside by its temporary name and, in the folder's listing, its size.
#include "killed_extraction.h"

#include "support/windows_text.h"

#include <windows.h>

namespace korvane::test::detail {

bool writesInto(int pid, const std::string& folder, std::uint64_t bytes) {
    const std::wstring pattern = windows::wideFromAnsi(folder + "\\.korvane-*.tmp");
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool writing = false;
    do {
        const std::uint64_t size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
        writing = writing ||
                  (size >= bytes && isTemporaryOf(windows::utf8FromWide(found.cFileName), pid));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return writing;
}

} // namespace korvane::test::detail
