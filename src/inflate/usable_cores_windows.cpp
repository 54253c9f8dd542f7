/*
 * Counts the bits set in the process affinity mask; if the call fails or the mask is empty, it
 * falls back to hardware_concurrency, and never answers below 1.
 */
#include "inflate/usable_cores.h"

#include <algorithm>
#include <bit>
#include <thread>
#include <windows.h>

namespace korvane::inflate {

unsigned usableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace korvane::inflate
