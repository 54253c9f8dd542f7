#include "failing_stream.h"
