// The host clock of the glasses link: steady nanoseconds from the performance
// counter, (counter / frequency) * 1e9 + ((counter % frequency) * 1e9) / frequency.
// Windows only.
#pragma once

#include <cstdint>

namespace hmd::client {
std::uint64_t hostTimeNs();
}
