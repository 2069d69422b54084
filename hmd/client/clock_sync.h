// One clock-sync exchange: ask the glasses for their device time, bracket the
// request with two host timestamps and feed the offset it measured into the
// fitting filter. The HMD interface's clock-sync thread runs one a second; the
// host clock and the request are parameters, so the exchange runs the same
// against the glasses or against a simulated clock in a test.
//
// Left out: the thread, the one-second wait and publishing the model (the
// interface's), and any retry of a failed request (the next exchange is the retry).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/result.h"
#include "hmd/client/dexp_filter.h"

namespace hmd::client {

inline constexpr std::uint64_t kClockSyncPeriodNs = 1000000000;

using HostClock = std::function<std::uint64_t()>;
// Performs the device-time control request into the buffer; returns the bytes received.
using DeviceTimeRequest = std::function<core::Result<std::size_t>(std::uint8_t* buffer, std::size_t length)>;

enum class ClockSyncOutcome {
    Published,  // the filter took a sample: publish a copy
    Skipped,    // nothing new; try again at the next exchange
    End,        // the glasses are gone: the thread ends
};

struct ClockSyncExchange {
    ClockSyncOutcome outcome;
    std::uint64_t started;  // host time the exchange began (t0)
};

// `connected` is read only after a failed request: a device already found lost
// ends the thread without a report.
ClockSyncExchange runClockSyncExchange(DexpFilter& filter, const HostClock& hostTime,
                                       const DeviceTimeRequest& request, const std::atomic<bool>& connected);

// The sample an exchange gives: x is the device time with bit 63 replaced by bit
// 62; y the midpoint of the exchange minus the device time (wrapping arithmetic).
std::int64_t clockSampleTime(std::uint64_t deviceTime);
std::int64_t clockSampleOffset(std::uint64_t t0, std::uint64_t t1, std::uint64_t deviceTime);

}  // namespace hmd::client
