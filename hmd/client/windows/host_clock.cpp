/*
 * Reads the performance counter as nanoseconds.
 */
#include "hmd/client/host_clock.h"

#include <windows.h>

namespace hmd::client {

std::uint64_t hostTimeNs() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const std::uint64_t c = static_cast<std::uint64_t>(counter.QuadPart);
    const std::uint64_t f = static_cast<std::uint64_t>(frequency.QuadPart);
    // Seconds and remainder are scaled apart so that c times 1e9 is never formed: c=25e6 and f=1e7
    // give 2.5e9.
    return (c / f) * 1000000000ull + ((c % f) * 1000000000ull) / f;
}

}  // namespace hmd::client
