#pragma once

#include "support/error.h"

namespace korvane::net {

// Every failure of a retrieval other than writing the target.
class HttpError : public Error {
public:
    using Error::Error;
};

} // namespace korvane::net
