// The package state file: the input is the file as found in the program folder, read as the
// batch reads it. Whatever it holds, what the program writes back from it reads as the same
// records, holds no control byte but its line ends, and writes back to the same bytes.
#include "batch/package_record.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using korvane::batch::PackageRecord;
using korvane::batch::PackageRecords;

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool same(const PackageRecord& a, const PackageRecord& b) {
    return a.address == b.address && a.copy.etag == b.copy.etag &&
           a.copy.lastModified == b.copy.lastModified && a.copy.length == b.copy.length &&
           a.archive == b.archive && a.partial.etag == b.partial.etag &&
           a.partial.lastModified == b.partial.lastModified &&
           (a.partial.length == b.partial.length || !a.partial.hasValidator());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto read = PackageRecords::parse(text);
    const std::string written = PackageRecords::format(read);
    for (const char c : written)
        check(c == '\n' || (static_cast<unsigned char>(c) >= 32 && c != 127));
    const auto again = PackageRecords::parse(written);
    check(again.size() == read.size());
    for (const auto& [name, record] : read) {
        const auto found = again.find(name);
        check(found != again.end() && same(record, found->second));
    }
    check(PackageRecords::format(again) == written);
    return 0;
}
