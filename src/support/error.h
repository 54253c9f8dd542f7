#pragma once

#include <stdexcept>
#include <string>

namespace korvane {

// Every failure the user can see travels as one of these: the message is the text shown.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// Failures of files on disk: creating, writing, opening.
class FileError : public Error {
public:
    using Error::Error;
};

} // namespace korvane
