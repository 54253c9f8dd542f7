#pragma once

#include "support/stream.h"

#include <string>

namespace korvane::test {

// A target on a disk that fills up: the first limit bytes are kept, a write beyond them fails
// with the "Cannot write file" error for path (a full disk), after writing what still fitted.
class FailingStream final : public Stream {
public:
    explicit FailingStream(std::int64_t limit, std::string path = "/failing/target.bin")
        : m_limit(limit), m_path(std::move(path)) {}

    std::int64_t position() const override { return m_position; }
    void seek(std::int64_t position) override { m_position = position; }
    std::int64_t size() const override { return static_cast<std::int64_t>(m_data.size()); }
    void setSize(std::int64_t size) override { m_data.resize(static_cast<std::size_t>(size)); }
    void write(const char* data, std::size_t length) override;

    const std::string& data() const { return m_data; }
    const std::string& path() const { return m_path; }

private:
    std::int64_t m_limit;
    std::string m_path;
    std::string m_data;
    std::int64_t m_position = 0;
    std::int64_t m_written = 0;
};

} // namespace korvane::test
