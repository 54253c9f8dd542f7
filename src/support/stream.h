#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

// A seekable byte sink: the target of a download or a scratch body.
class Stream {
public:
    virtual ~Stream() = default;

    virtual std::int64_t position() const = 0;
    virtual void seek(std::int64_t position) = 0;
    virtual std::int64_t size() const = 0;
    // Grows, where that takes no room on the disk (a file may stay shorter), or cuts back;
    // the position is left alone.
    virtual void setSize(std::int64_t size) = 0;
    // Writes at the position and moves it past the bytes written.
    virtual void write(const char* data, std::size_t length) = 0;

    // Whether writeFromPipe moves the bytes without copying them through user space, so that
    // a body is better handed over in a pipe than in a buffer.
    virtual bool takesFromPipe() const { return false; }
    // Writes length bytes that wait in the pipe pipeFd, as write does.
    virtual void writeFromPipe(int pipeFd, std::size_t length);
};

class MemoryStream final : public Stream {
public:
    std::int64_t position() const override { return m_position; }
    void seek(std::int64_t position) override { m_position = position; }
    std::int64_t size() const override { return static_cast<std::int64_t>(m_data.size()); }
    void setSize(std::int64_t size) override { m_data.resize(static_cast<std::size_t>(size)); }
    void write(const char* data, std::size_t length) override;

    const std::string& data() const { return m_data; }

private:
    std::string m_data;
    std::int64_t m_position = 0;
};

} // namespace korvane
