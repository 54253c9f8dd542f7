// The standard streams on Windows. A console shows text in its own code page (the OEM one,
// not the ANSI one the routines use) unless it is written in wide characters, so stdout and
// stderr are written through WriteConsoleW when they are a console. The NUL device counts as
// a terminal to _isatty; GetConsoleMode tells a console from it.
#include "cli/terminal.h"

#include "support/windows_text.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <streambuf>
#include <string>
#include <windows.h>

namespace korvane::cli {

namespace {

class ConsoleBuffer final : public std::streambuf {
public:
    ConsoleBuffer(HANDLE console, bool escapes) : m_console(console), m_escapes(escapes) {}
    ~ConsoleBuffer() override { flushPending(); }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            m_pending += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        m_pending.append(data, static_cast<std::size_t>(count));
        return count;
    }
    int sync() override {
        flushPending();
        return 0;
    }

private:
    void flushPending() {
        // The one escape korvane-cli writes itself: the rest of a progress line cleared. A
        // console without escapes would show it as text.
        if (!m_escapes) {
            for (std::size_t at; (at = m_pending.find("\x1b[K")) != std::string::npos;)
                m_pending.erase(at, 3);
        }
        const std::wstring wide = windows::wideFromAnsi(m_pending);
        m_pending.clear();
        for (std::size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
            if (!::WriteConsoleW(m_console, wide.data() + at, chunk, &written, nullptr) ||
                written == 0)
                break; // the console is gone: nothing to tell anyone
            at += written;
        }
    }

    HANDLE m_console;
    bool m_escapes;
    std::string m_pending;
};

// True when the stream is a console, which then gets its text through buffer.
bool prepare(DWORD which, std::FILE* file, std::ostream& stream, ConsoleBuffer*& buffer) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode)) {
        ::_setmode(::_fileno(file), _O_BINARY);
        return false;
    }
    const bool escapes = ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT |
                                                      ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    buffer = new ConsoleBuffer(handle, escapes); // for the life of the process
    stream.rdbuf(buffer);
    return true;
}

} // namespace

Terminals prepareStandardStreams() {
    ConsoleBuffer* out = nullptr;
    ConsoleBuffer* err = nullptr;
    Terminals terminals;
    terminals.out = prepare(STD_OUTPUT_HANDLE, stdout, std::cout, out);
    terminals.err = prepare(STD_ERROR_HANDLE, stderr, std::cerr, err);
    return terminals;
}

} // namespace korvane::cli
