#pragma once

#include "support/stream.h"

#include <cstdint>
#include <string>

namespace korvane {

// A file opened read-write with no sharing: other writers are kept out (by an exclusive lock
// on POSIX, by the share mode on Windows) for as long as the stream lives. Writes go by
// position. file_stream_posix.cpp and file_stream_windows.cpp hold the two systems' forms.
class FileStream final : public Stream {
public:
    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream() override;

    std::int64_t position() const override { return m_position; }
    void seek(std::int64_t position) override { m_position = position; }
    std::int64_t size() const override;
    void setSize(std::int64_t size) override;
    void write(const char* data, std::size_t length) override;
    // Where the system can splice from a pipe into the file (Linux).
    bool takesFromPipe() const override;
    void writeFromPipe(int pipeFd, std::size_t length) override;

    const std::string& path() const { return m_path; }
    // Closes early; the destructor does it otherwise, without a word. Throws FileError
    // "Cannot write file ..." when the system reports a failure at closing.
    void close();

private:
    friend FileStream createFileForWriting(const std::string& path);
    // Opens the file as createFileForWriting does but keeps what it holds (made when missing), its
    // position at its end; an interrupt cuts it back no further than that. Throws FileError
    // "Cannot create file ..." as createFileForWriting does.
    FileStream openFileForContinuing(const std::string& path);
    friend FileStream openFileForContinuing(const std::string& path);
    FileStream(std::intptr_t file, std::string path, int slot, bool regular)
        : m_file(file), m_slot(slot), m_path(std::move(path)), m_regular(regular) {}
    void releaseSlot() noexcept;

    std::intptr_t m_file = -1; // a descriptor, or a HANDLE on Windows
    int m_slot = -1;           // in the table of files an interrupt cuts back
    std::string m_path;        // full path, for messages
    std::int64_t m_position = 0;
    bool m_regular = true; // false for a device or a FIFO: no size, no positions
};

// Creates the file, or empties it when it exists, and opens it read-write with no sharing.
// A device or a FIFO is opened as it is, neither emptied nor locked.
// Throws FileError "Cannot create file "<full path>". <reason>".
FileStream createFileForWriting(const std::string& path);
// Opens the file as createFileForWriting does but keeps what it holds (made when missing), its
// position at its end; an interrupt cuts it back no further than that. Throws FileError
// "Cannot create file ..." as createFileForWriting does.
FileStream openFileForContinuing(const std::string& path);

// Throws the error createFileForWriting gives for a file that cannot be created when the
// path's last part names a device in every folder: on Windows CON, PRN, AUX, NUL, COM1-9 and
// LPT1-9, with any extension ("aux.zip" is AUX). A download must land in a file of its own.
// POSIX has no such names.
void refuseDeviceName(const std::string& path);

// Makes an interrupt cut every file made by createFileForWriting that is still open back to the
// bytes written into it, then end the process: on POSIX SIGINT and SIGTERM, with exit code
// 128 + the signal's number (130, 143); on Windows Ctrl+C, Ctrl+Break and closing the console,
// with the code Ctrl+C gives (STATUS_CONTROL_C_EXIT). A download extends its file to the
// announced size first; this keeps an interrupted one from leaving that size padded with zeros.
void cutOpenFilesOnInterrupt();

// The message of a failed write to a file: "Cannot write file "<path>". <reason>", the reason
// being the system's text for errorNumber (os_message.h).
[[noreturn]] void throwWriteError(const std::string& fullPath, int errorNumber);

} // namespace korvane
