#pragma once

#include "support/error.h"

namespace korvane::archive {

// Failures of reading a ZIP archive: the raised errors of the entry listing, and the reasons
// the extraction engine gives for an archive it cannot read.
class ArchiveError : public Error {
public:
    using Error::Error;
};

} // namespace korvane::archive
