// hmd::client::DexpFilter: the clock model. A double exponential smoothing of the
// offset between host and device clocks (host minus device, nanoseconds), whose
// gain adapts to the time since the last sample with a half-life of 4 s; the
// level and trend extrapolate the offset to any device time. A plain value: it
// is copied whole when the clock-sync thread publishes it.
//
// It takes no clock of its own: sample times are device times given by the
// caller, so it runs the same on recorded or simulated exchanges.
#pragma once

#include <cstdint>

#include "core/result.h"

namespace hmd::client {

class DexpFilter {
public:
    static constexpr std::int64_t kMaxExchangeNs = 1000000;
    static constexpr std::int64_t kHalfLifeNs = 4000000000;

    struct GainState {
        double mRate = 0;
        std::int64_t mLastTime = 0;
        double mLastAlpha = 0;
        double mLastW = 0;
        double mLastZ = 0;
    };

    DexpFilter() { reset(mHalfLife); }

    // The next sample seeds the filter again.
    void reset(std::int64_t halfLife);
    // x: device time of the sample; y: host-minus-device offset it measured.
    core::Result<void> addSample(std::int64_t x, std::int64_t y);
    core::Result<double> computeGain(std::int64_t x);
    // The offset to add to device time x; false while the filter has no sample.
    bool deviceToLocal(std::int64_t x, std::int64_t& offset) const;

    bool isReset() const noexcept { return mReset; }
    std::int64_t level() const noexcept { return mS1; }
    std::int64_t smoothedLevel() const noexcept { return mS2; }
    const GainState& gainState() const noexcept { return mGain; }
    std::int64_t maxExchange() const noexcept { return mMaxExchange; }
    std::int64_t halfLife() const noexcept { return mHalfLife; }

private:
    bool mReset = true;
    std::int64_t mS1 = 0;
    std::int64_t mS2 = 0;
    GainState mGain;
    std::int64_t mMaxExchange = kMaxExchangeNs;
    std::int64_t mHalfLife = kHalfLifeNs;
};

}  // namespace hmd::client
