#pragma once

namespace korvane::inflate {

// The cores this process may run on (its affinity, as taskset sets it), at least 1.
unsigned usableCores();

} // namespace korvane::inflate
