#include "hmd/client/dexp_filter.h"

#include <cmath>
#include <limits>

#include "logg/log.h"

namespace hmd::client {
namespace {

// Toward zero, and never undefined: out-of-range values saturate (NaN never gets here).
std::int64_t truncate(double v) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (v <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::int64_t wrappingDifference(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace

void DexpFilter::reset(std::int64_t halfLife) {
    mReset = true;
    mGain.mRate = 1.0 / static_cast<double>(halfLife);
}

core::Result<void> DexpFilter::addSample(std::int64_t x, std::int64_t y) {
    if (mReset) {
        mGain.mLastTime = x;
        mGain.mLastAlpha = mGain.mLastW = mGain.mLastZ = 0.5;
        mS1 = y;
        mS2 = y;
        mReset = false;
        return {};
    }
    auto gain = computeGain(x);
    if (!gain) return gain.error();
    const double g = *gain;
    mS1 = truncate(static_cast<double>(mS1) * (1 - g) + static_cast<double>(y) * g);
    mS2 = truncate(static_cast<double>(mS2) * (1 - g) + static_cast<double>(mS1) * g);
    return {};
}

core::Result<double> DexpFilter::computeGain(std::int64_t x) {
    const std::int64_t dt = wrappingDifference(x, mGain.mLastTime);
    if (dt <= 0) return 0.0;
    const double p = static_cast<double>(dt) * mGain.mRate;
    const double b = std::pow(0.5, p);
    if (b == 0) {
        logg::warning("dexp has betaPow=0 (deltaTime: {})", p);
        return std::errc::timed_out;
    }
    const double alpha = mGain.mLastAlpha / (mGain.mLastAlpha + b);
    const double w = mGain.mLastW / ((p * mGain.mLastW / mGain.mLastAlpha + 1) * b);
    const double z = mGain.mLastZ / (alpha * mGain.mLastZ / w + b);
    if (std::isnan(alpha) || std::isnan(w) || std::isnan(z)) {
        logg::debug(
            "dexp got a NaN:\n   deltaTime: {}\n  mLastAlpha: {}\n      mLastW: {}\n      mLastZ: {}\n    newAlpha: "
            "{}\n        newW: {}\n        newZ: {}\n",
            p, mGain.mLastAlpha, mGain.mLastW, mGain.mLastZ, alpha, w, z);
        return 0.0;
    }
    // A gap just short of the limit above leaves betaPow tiny but not zero: W and Z
    // overflow (or, through an infinite intermediate, collapse to zero), and a model
    // kept in that state converts nothing until the limit is reached an hour later.
    // It is treated as the over-long gap it is, so that the next sample seeds.
    if (!(std::isfinite(alpha) && std::isfinite(w) && std::isfinite(z) && w > 0 && z > 0)) {
        logg::warning("dexp gain out of range (deltaTime: {}, newW: {}, newZ: {})", p, w, z);
        return std::errc::timed_out;
    }
    mGain.mLastAlpha = alpha;
    mGain.mLastW = w;
    mGain.mLastZ = z;
    mGain.mLastTime = x;
    return alpha;
}

bool DexpFilter::deviceToLocal(std::int64_t x, std::int64_t& offset) const {
    if (mReset) return false;
    const double trend = static_cast<double>(wrappingDifference(x, mGain.mLastTime)) * mGain.mRate * mGain.mLastZ /
                             mGain.mLastAlpha +
                         mGain.mLastZ / mGain.mLastW;
    const double value = trend * static_cast<double>(wrappingDifference(mS1, mS2)) + static_cast<double>(mS1);
    // A model that has gone non-numeric converts nothing.
    if (!std::isfinite(value)) return false;
    offset = truncate(value);
    return true;
}

}  // namespace hmd::client
