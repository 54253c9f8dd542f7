// Windows builds only: files and folders by a name below a folder's handle, through ntdll.
#include "support/nt_files_windows.h"

#include <cstring>
#include <vector>

// mingw's winternl.h lacks it; as documented for the native API.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event,
                                               PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                               PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass,
                                               BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                               BOOLEAN RestartScan);

namespace korvane::windows::nt {

namespace {

constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kCannotDelete = static_cast<NTSTATUS>(0xC0000121);

// A name as the native calls take it: counted, not terminated. Names below a folder are at
// most a segment long, far below UNICODE_STRING's limit.
UNICODE_STRING counted(std::wstring_view name) {
    UNICODE_STRING text;
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    text.Buffer = const_cast<wchar_t*>(name.data());
    return text;
}

std::uint64_t indexOf(HANDLE handle) {
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK status{};
    if (::NtQueryInformationFile(handle, &status, &internal, sizeof internal,
                                 FileInternalInformation) < 0)
        return 0;
    return static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
}

// The entry of the listing batch whose name is name: spelt alike if there is one (a folder of
// a case-sensitive file system may hold both "a" and "A"), else alike without regard to case.
const FILE_ID_BOTH_DIR_INFORMATION* entryNamed(const unsigned char* batch, std::wstring_view name) {
    const FILE_ID_BOTH_DIR_INFORMATION* folded = nullptr;
    for (std::size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(batch + at);
        const std::wstring_view listed(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (listed == name)
            return entry;
        if (folded == nullptr &&
            ::CompareStringOrdinal(listed.data(), static_cast<int>(listed.size()), name.data(),
                                   static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
            folded = entry;
        if (entry->NextEntryOffset == 0)
            return folded;
        at += entry->NextEntryOffset;
    }
}

} // namespace

NTSTATUS openBelow(HANDLE folder, std::wstring_view name, const Access& how, HANDLE& opened) {
    UNICODE_STRING text = counted(name);
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    opened = nullptr;
    // Synchronous, so the C runtime's calls and positioned reads and writes work on it.
    return ::NtCreateFile(&opened, how.access | SYNCHRONIZE, &object, &status, nullptr,
                          how.attributes, how.share, how.disposition,
                          how.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                          nullptr, 0);
}

ULONG attributesOf(HANDLE handle) {
    FILE_BASIC_INFORMATION basic{};
    IO_STATUS_BLOCK status{};
    const NTSTATUS result =
        ::NtQueryInformationFile(handle, &status, &basic, sizeof basic, FileBasicInformation);
    if (result < 0) {
        ::SetLastError(::RtlNtStatusToDosError(result));
        return INVALID_FILE_ATTRIBUTES;
    }
    return basic.FileAttributes;
}

bool underWine() {
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

bool listedAsOpened(HANDLE parent, std::wstring_view name, HANDLE opened) {
    // A handle of its own: a listing keeps the first name it was asked for.
    HANDLE listing = nullptr;
    const Access list{FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      FILE_OPEN, FILE_DIRECTORY_FILE};
    if (openBelow(parent, {}, list, listing) < 0)
        return false;
    std::vector<unsigned char> batch(4096 + 2 * sizeof(wchar_t) * name.size());
    UNICODE_STRING mask = counted(name);
    IO_STATUS_BLOCK status{};
    const NTSTATUS result = ::NtQueryDirectoryFile(
        listing, nullptr, nullptr, nullptr, &status, batch.data(), static_cast<ULONG>(batch.size()),
        FileIdBothDirectoryInformation, FALSE, &mask, TRUE);
    ::CloseHandle(listing);
    if (result < 0)
        return false;
    const FILE_ID_BOTH_DIR_INFORMATION* entry = entryNamed(batch.data(), name);
    return entry != nullptr && (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
           static_cast<std::uint64_t>(entry->FileId.QuadPart) == indexOf(opened);
}

NTSTATUS renameInto(HANDLE file, HANDLE folder, std::wstring_view name) {
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<ULONG>(bytes);
    std::memcpy(rename->FileName, name.data(), bytes);
    IO_STATUS_BLOCK status{};
    return ::NtSetInformationFile(file, &status, rename, static_cast<ULONG>(buffer.size()),
                                  FileRenameInformation);
}

NTSTATUS setReadOnly(HANDLE file, bool readOnly) {
    FILE_BASIC_INFORMATION basic{};
    IO_STATUS_BLOCK status{};
    NTSTATUS result =
        ::NtQueryInformationFile(file, &status, &basic, sizeof basic, FileBasicInformation);
    if (result < 0)
        return result;
    ULONG attributes = basic.FileAttributes;
    if (readOnly)
        attributes |= FILE_ATTRIBUTE_READONLY;
    else
        attributes &= ~static_cast<ULONG>(FILE_ATTRIBUTE_READONLY);
    // Times of 0 are left as they are: a copy written back would undo a time set meanwhile.
    basic = {};
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::NtSetInformationFile(file, &status, &basic, sizeof basic, FileBasicInformation);
}

NTSTATUS markDeleted(HANDLE file) {
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK status{};
    NTSTATUS result = ::NtSetInformationFile(file, &status, &disposition, sizeof disposition,
                                             FileDispositionInformation);
    if (result != kCannotDelete)
        return result;
    // Read-only: Windows keeps such a file, unlink(2) does not.
    if ((result = setReadOnly(file, false)) < 0)
        return result;
    result = ::NtSetInformationFile(file, &status, &disposition, sizeof disposition,
                                    FileDispositionInformation);
    if (result < 0)
        setReadOnly(file, true);
    return result;
}

bool Listing::next(std::wstring& name) {
    if (m_at >= m_filled) {
        if (m_ended)
            return false;
        IO_STATUS_BLOCK status{};
        const NTSTATUS result = ::NtQueryDirectoryFile(
            m_folder, nullptr, nullptr, nullptr, &status, m_buffer, sizeof m_buffer,
            FileNamesInformation, FALSE, nullptr, m_started ? FALSE : TRUE);
        m_started = true;
        if (result < 0 || result == kNoMoreFiles || status.Information == 0) {
            m_ended = true;
            return false;
        }
        m_at = 0;
        m_filled = status.Information;
    }
    const auto* entry = reinterpret_cast<const FILE_NAMES_INFORMATION*>(m_buffer + m_at);
    name.assign(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    m_at = entry->NextEntryOffset != 0 ? m_at + entry->NextEntryOffset : m_filled;
    return true;
}

} // namespace korvane::windows::nt
