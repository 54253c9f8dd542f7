// Files for writing on Windows: no sharing by the share mode, writes at positions, the
// extension as a sparse range, the interrupt cut-back from the console's control handler.
#include "support/file_stream.h"

#include "support/error.h"
#include "support/folders.h"
#include "support/os_message.h"
#include "support/windows_text.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

namespace korvane {

namespace {

HANDLE handleOf(std::intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

int lastError() {
    return static_cast<int>(::GetLastError());
}

// The files being written, for the console's control handler to cut back: a download extends
// its file to the announced size before the first byte. The handler runs on a thread of its
// own while the program goes on, so it takes the lock that every write holds and never gives
// it back: nothing is written after the cut.
struct WrittenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::int64_t written = 0;
    bool extended = false; // only then is there anything to cut
};
std::mutex g_writtenLock;
WrittenFile g_writtenFiles[16];
bool g_stderrIsConsole = false;

int claimWrittenFile(HANDLE handle) {
    std::lock_guard lock(g_writtenLock);
    for (int i = 0; i < static_cast<int>(std::size(g_writtenFiles)); ++i) {
        if (g_writtenFiles[i].handle == INVALID_HANDLE_VALUE) {
            g_writtenFiles[i] = {handle, 0, false};
            return i;
        }
    }
    return -1; // more open at once than ever happens: that one just is not cut
}

bool setEndOfFile(HANDLE handle, std::int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
}

BOOL WINAPI cutWrittenFilesAndExit(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    g_writtenLock.lock();
    for (const auto& file : g_writtenFiles) {
        if (file.handle != INVALID_HANDLE_VALUE && file.extended)
            setEndOfFile(file.handle, file.written);
    }
    // The progress line is left open; the prompt should start on a line of its own.
    if (g_stderrIsConsole) {
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
    }
    // At once, as Ctrl+C itself would end it: no clean-up runs on other threads' locks.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// Whether the leaf names a device wherever it stands: the part before its first dot, blanks
// at its end ignored ("nul.txt" and "CON .x" are devices too). COM and LPT take a digit 1-9
// or a superscript one.
bool isDeviceName(std::wstring_view leaf) {
    std::wstring_view base = leaf.substr(0, leaf.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.remove_suffix(1);
    std::wstring upper(base);
    for (wchar_t& c : upper)
        c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (upper == name)
            return true;
    if (upper.size() != 4 || (upper.substr(0, 3) != L"COM" && upper.substr(0, 3) != L"LPT"))
        return false;
    const wchar_t digit = upper[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
           digit == L'\u00b3';
}

// Whether the file's volume can keep a range that was never written as a hole. FAT and exFAT
// have no holes: there an extension is written out in zeros, or refused. A volume that tells
// no size at all is taken as one of them: a FUSE FAT (fusefat) shows so under wine, and there
// the zeros of an extension even replace a later write into the same cluster.
bool volumeMakesHoles(HANDLE file) {
    wchar_t name[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name,
                                         MAX_PATH + 1))
        return false;
    for (const wchar_t* fat : {L"FAT", L"FAT12", L"FAT16", L"FAT32", L"exFAT"}) {
        if (::CompareStringOrdinal(name, -1, fat, -1, TRUE) == CSTR_EQUAL)
            return false;
    }
    FILE_FS_FULL_SIZE_INFORMATION size{};
    IO_STATUS_BLOCK status{};
    return ::NtQueryVolumeInformationFile(file, &status, &size, sizeof size,
                                          FileFsFullSizeInformation) >= 0 &&
           size.TotalAllocationUnits.QuadPart > 0;
}

// Created, or emptied, shared with nobody: a file that another process holds is neither
// opened nor emptied, and nobody else opens it while it is being written. A file that had
// bytes is emptied and then opened afresh: a FUSE FAT (fusefat, under wine too) refuses writes
// made through the handle that cut it.
HANDLE openEmptied(const std::wstring& path) {
    for (int round = 0;; ++round) {
        const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK)
            return handle;
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(handle, &size) || (size.QuadPart > 0 && !setEndOfFile(handle, 0))) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(handle);
            ::SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        if (size.QuadPart == 0 || round > 0)
            return handle;
        ::CloseHandle(handle);
    }
}

} // namespace

void refuseDeviceName(const std::string& path) {
    const std::wstring wide = windows::wideFromAnsi(path);
    const auto wideCut = wide.find_last_of(L"\\/:");
    if (!isDeviceName(wideCut == std::wstring::npos ? wide : wide.substr(wideCut + 1)))
        return;
    // The folder's full path and the name as written: the full path of a device name is the
    // device's own ("\\.\NUL"), which says nothing of where the file was meant to go.
    const auto cut = path.find_last_of("\\/:");
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    const std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string full = withTrailingSeparator(fullPath(folder)) + leaf;
    throw FileError("Cannot create file \"" + full + "\". " + osMessage(ERROR_INVALID_NAME));
}

void cutOpenFilesOnInterrupt() {
    DWORD mode = 0;
    g_stderrIsConsole = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    ::SetConsoleCtrlHandler(cutWrittenFilesAndExit, TRUE);
}

void throwWriteError(const std::string& fullPath, int errorNumber) {
    throw FileError("Cannot write file \"" + fullPath + "\". " + osMessage(errorNumber));
}

FileStream createFileForWriting(const std::string& path) {
    const std::string full = fullPath(path);
    const HANDLE handle = openEmptied(windows::wideFromAnsi(full));
    if (handle == INVALID_HANDLE_VALUE)
        throw FileError("Cannot create file \"" + full + "\". " + osMessage(lastError()));
    const auto file = reinterpret_cast<std::intptr_t>(handle);
    // A device (NUL, say) has no contents to share or cut back and no positions; it just takes
    // the bytes.
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return FileStream(file, full, -1, false);
    return FileStream(file, full, claimWrittenFile(handle), true);
}

FileStream openFileForContinuing(const std::string& path) {
    const std::string full = fullPath(path);
    const HANDLE handle =
        ::CreateFileW(windows::wideFromAnsi(full).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw FileError("Cannot create file \"" + full + "\". " + osMessage(lastError()));
    LARGE_INTEGER size{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size)) {
        ::CloseHandle(handle);
        throw FileError("Cannot create file \"" + full + "\". " + osMessage(ERROR_INVALID_NAME));
    }
    const int slot = claimWrittenFile(handle);
    if (slot >= 0) {
        std::lock_guard lock(g_writtenLock);
        g_writtenFiles[slot].written = size.QuadPart;
    }
    FileStream stream(reinterpret_cast<std::intptr_t>(handle), full, slot, true);
    stream.seek(size.QuadPart);
    return stream;
}

FileStream::FileStream(FileStream&& other) noexcept
    : m_file(other.m_file), m_slot(other.m_slot), m_path(std::move(other.m_path)),
      m_position(other.m_position), m_regular(other.m_regular) {
    other.m_file = -1;
    other.m_slot = -1;
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        releaseSlot();
        if (m_file != -1)
            ::CloseHandle(handleOf(m_file));
        m_file = other.m_file;
        m_slot = other.m_slot;
        m_path = std::move(other.m_path);
        m_position = other.m_position;
        m_regular = other.m_regular;
        other.m_file = -1;
        other.m_slot = -1;
    }
    return *this;
}

FileStream::~FileStream() {
    // Only on the way out of a failure, or when nobody asked: an error here has nowhere to go.
    releaseSlot();
    if (m_file != -1)
        ::CloseHandle(handleOf(m_file));
}

void FileStream::releaseSlot() noexcept {
    if (m_slot >= 0) {
        // Before the close, so the handler never cuts a handle that is reused meanwhile.
        std::lock_guard lock(g_writtenLock);
        g_writtenFiles[m_slot].handle = INVALID_HANDLE_VALUE;
        m_slot = -1;
    }
}

void FileStream::close() {
    releaseSlot();
    if (m_file == -1)
        return;
    const HANDLE handle = handleOf(m_file);
    m_file = -1;
    if (!::CloseHandle(handle))
        throwWriteError(m_path, lastError());
}

std::int64_t FileStream::size() const {
    LARGE_INTEGER size{};
    if (m_file == -1 || !m_regular || !::GetFileSizeEx(handleOf(m_file), &size))
        return 0;
    return size.QuadPart;
}

void FileStream::setSize(std::int64_t newSize) {
    if (!m_regular)
        return;
    std::unique_lock lock(g_writtenLock, std::defer_lock);
    if (m_slot >= 0)
        lock.lock();
    const HANDLE handle = handleOf(m_file);
    const std::int64_t oldSize = size();
    if (newSize > oldSize) {
        // Only as a sparse range: no disk is taken for bytes that have not arrived. Where the
        // volume cannot make holes (FAT, exFAT), the file just grows as the bytes come. Best
        // effort: a write that cannot be made says so itself. Extended and written through
        // this one handle alone.
        FILE_SET_SPARSE_BUFFER sparse{};
        sparse.SetSparse = TRUE;
        DWORD returned = 0;
        if (volumeMakesHoles(handle) &&
            ::DeviceIoControl(handle, FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0,
                              &returned, nullptr) &&
            setEndOfFile(handle, newSize) && m_slot >= 0)
            g_writtenFiles[m_slot].extended = true;
        return;
    }
    if (newSize < oldSize && !setEndOfFile(handle, newSize))
        throwWriteError(m_path, lastError());
    if (m_slot >= 0 && g_writtenFiles[m_slot].written > newSize)
        g_writtenFiles[m_slot].written = newSize;
}

void FileStream::write(const char* data, std::size_t length) {
    std::unique_lock lock(g_writtenLock, std::defer_lock);
    if (m_slot >= 0)
        lock.lock();
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
        DWORD n = 0;
        BOOL written;
        if (m_regular) {
            // At the stream's position, whatever the handle's own says.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(m_position));
            at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(m_position) >> 32);
            written = ::WriteFile(handleOf(m_file), data, chunk, &n, &at);
        } else {
            written = ::WriteFile(handleOf(m_file), data, chunk, &n, nullptr);
        }
        if (!written)
            throwWriteError(m_path, lastError());
        if (n == 0)
            throwWriteError(m_path, ERROR_DISK_FULL);
        data += n;
        length -= n;
        m_position += n;
        if (m_slot >= 0 && g_writtenFiles[m_slot].written < m_position)
            g_writtenFiles[m_slot].written = m_position;
    }
}

bool FileStream::takesFromPipe() const {
    return false; // Windows has no splice: bodies come through the buffer
}

void FileStream::writeFromPipe(int pipeFd, std::size_t length) {
    Stream::writeFromPipe(pipeFd, length);
}

} // namespace korvane
