#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvane::batch {

// What a server said of the copy it sent: its validators and length (-1: not said).
struct ServerCopy {
    std::string etag;
    std::string lastModified;
    std::int64_t length = -1;

    bool hasValidator() const { return !etag.empty() || !lastModified.empty(); }
};

// An archive file's size and modification time, telling whether it is still the file that a
// record was made for.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t time = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stampOf(const std::string& path);

// One package's record: the address its archive came from and the server's copy it holds.
struct PackageRecord {
    std::string address;
    ServerCopy copy;
    FileStamp archive; // the archive as written from that copy
    // The copy a partial file ("<archive>.part") began to receive, for continuing it.
    ServerCopy partial;
};

// The records of the archives in the program folder, in one plain-text file there
// (kPackageStateFile). A missing, damaged or foreign file reads as no records; bytes from a
// server are escaped, so no value can break a line of it.
class PackageRecords {
public:
    explicit PackageRecords(const std::string& programFolder);

    // The record of the archive (its file name), if its archive is still the one it was made
    // for and it came from that address.
    const PackageRecord* current(const std::string& archiveName, const std::string& address,
                                 const std::string& archivePath) const;
    const PackageRecord* find(const std::string& archiveName) const;
    PackageRecord& record(const std::string& archiveName) {
        m_changed = true;
        return m_records[archiveName];
    }
    void erase(const std::string& archiveName) { m_changed = m_records.erase(archiveName) > 0; }

    // Written whole or not at all, when a record was touched since it was read or saved; ""
    // when done, else the system's reason.
    std::string save();

    // The file's text for these records, and the records in such a text (tolerant).
    static std::string format(const std::map<std::string, PackageRecord>& records);
    static std::map<std::string, PackageRecord> parse(const std::string& text);

private:
    std::string m_path;
    std::map<std::string, PackageRecord> m_records;
    bool m_changed = false;
};

} // namespace korvane::batch
