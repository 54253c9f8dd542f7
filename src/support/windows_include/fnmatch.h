#pragma once
// Windows builds only: fnmatch comes with the extraction's file calls there.
#include "support/posix_calls_windows.h"
