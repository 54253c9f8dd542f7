#pragma once

#include <set>
#include <string>

namespace korvane::test {

// While one lives, fchmod in this process answers as a kernel vfat mount does (fs/fat's
// rule, the mount's masks being what stat shows): EPERM for any change to the read or
// execute bits, or to some write bits but not all; taking every write bit away sets the
// read-only attribute, which is recorded here. Nothing reaches the file system.
class VfatModes {
public:
    VfatModes();
    ~VfatModes();
    VfatModes(const VfatModes&) = delete;
    VfatModes& operator=(const VfatModes&) = delete;

    // The files and folders in folder and below given the read-only attribute.
    std::set<std::string> readOnly(const std::string& folder) const;
};

} // namespace korvane::test
