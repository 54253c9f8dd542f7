#pragma once

#include <string>
#include <string_view>

// Windows builds only. The routines keep 8-bit text in the system's ANSI code page: messages,
// the catalogue, log lines, paths. The system's calls are made through its wide (UTF-16) API,
// and every conversion on the way happens here.
namespace korvane::windows {

// 8-bit text in the ANSI code page (CP_ACP) and back. A character the code page has no byte
// for comes out as "?", never as a look-alike: a path must not turn into another file's.
std::wstring wideFromAnsi(std::string_view text);
std::string ansiFromWide(std::wstring_view text);
// Whether ansiFromWide keeps every character of the text.
bool fitsAnsi(std::wstring_view text);

// A path the system gave, for the routines: in the ANSI code page, or where it holds a
// character the code page lacks, its short (8.3) form where the volume keeps one, which
// names the same file in plain characters.
std::string ansiPathFromWide(const std::wstring& path);

// UTF-8 (a ZIP entry's name flagged as such) to the wide form the file system takes, and for
// the messages that name it, to the ANSI code page. Invalid sequences come out as U+FFFD.
std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);
std::string ansiFromUtf8(std::string_view text);

} // namespace korvane::windows
