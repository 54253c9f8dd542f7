#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane {

// Every failure the user can see travels as one of these: the message is the text shown.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The message of a failure on one file or folder: Cannot <action> <kind> "<path>". <reason>,
// as in pathError("create", "folder", "/tmp/a", "Permission denied.").
inline std::string pathError(std::string_view action, std::string_view kind, std::string_view path,
                             std::string_view reason) {
    std::string text = "Cannot ";
    text.append(action).append(" ").append(kind).append(" \"").append(path).append("\". ");
    return text.append(reason);
}

// Failures of files on disk: creating, writing, opening.
class FileError : public Error {
public:
    using Error::Error;
};

} // namespace korvane
