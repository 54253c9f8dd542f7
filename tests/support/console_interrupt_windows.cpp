// console_interrupt PID: delivers Ctrl+C to the console of process PID, as a key press there
// would, for the tests' ChildProcess::interrupt(). GenerateConsoleCtrlEvent reaches only the
// console of its caller, so this process joins that one and sends it to all on it, itself
// ignoring it. Exits 0 once it is sent.
#include <cstdio>
#include <cstdlib>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: console_interrupt PID\n", stderr);
        return 2;
    }
    const DWORD pid = std::strtoul(argv[1], nullptr, 10);
    ::FreeConsole();
    if (!::AttachConsole(pid)) {
        std::fprintf(stderr, "AttachConsole(%lu) failed: error %lu\n", pid, ::GetLastError());
        return 1;
    }
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(stderr, "GenerateConsoleCtrlEvent failed: error %lu\n", ::GetLastError());
        return 1;
    }
    return 0;
}
