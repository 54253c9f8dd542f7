#pragma once
// Windows builds only: fstatvfs comes with the extraction's file calls there.
#include "support/posix_calls_windows.h"
