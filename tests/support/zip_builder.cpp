#include "zip_builder.h"
