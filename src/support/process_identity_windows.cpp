// Who a process is on Windows: the machine GUID of the installation (each wine prefix has its
// own, and its own numbering of processes), the process id and its creation time.
#include "support/process_identity.h"

#include <windows.h>

namespace korvane {

namespace {

std::uint64_t machineGuid() {
    wchar_t guid[64];
    DWORD size = sizeof guid;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid,
                       &size) != ERROR_SUCCESS)
        return 0;
    return detail::digest(reinterpret_cast<const char*>(guid), size);
}

std::uint64_t creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

} // namespace

namespace detail {

ProcessIdentity askCurrentProcess() {
    ProcessIdentity self;
    self.machine = machineGuid();
    self.number = ::GetCurrentProcessId();
    self.started = creationTime(::GetCurrentProcess());
    return self;
}

ProcessFate fateOfNumber(std::uint64_t number, std::uint64_t started) {
    if (number == 0 || number > MAXDWORD)
        return ProcessFate::Unknown;
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(number));
    if (process == nullptr)
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? ProcessFate::Gone
                                                           : ProcessFate::Running;
    DWORD code = 0;
    const bool ended = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    const std::uint64_t now = creationTime(process);
    ::CloseHandle(process);
    // A number is soon given to another process: the same one only if it started then.
    if (ended || (started != 0 && now != 0 && now != started))
        return ProcessFate::Gone;
    return ProcessFate::Running;
}

} // namespace detail

} // namespace korvane
