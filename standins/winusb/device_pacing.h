// How the simulated glasses' device thread waits for its next packet's due time,
// for the stand-in and for benchmarks that time the same hand-over without the
// glasses: a plain timed wait on an event in whole milliseconds, never a spin.
// The wait may overshoot by a scheduler tick or so; the glasses then send what
// fell due in between at once, which keeps their rate.
#pragma once

#include <windows.h>

#include <cstdint>

namespace standins {

// Sleeps for `ns` (rounded up to a millisecond) or until `wake` is set.
inline void sleepTowards(HANDLE wake, std::uint64_t ns) {
    WaitForSingleObject(wake, static_cast<DWORD>((ns + 999'999) / 1'000'000));
}

}  // namespace standins
