#include <gtest/gtest.h>

#include <vector>

#include "hmd/client/dexp_filter.h"
#include "testsupport/log_capture.h"

namespace {

using hmd::client::DexpFilter;
constexpr std::int64_t kHalfLife = 4000000000;

TEST(DexpFilter, StartsReset) {
    DexpFilter f;
    EXPECT_TRUE(f.isReset());
    EXPECT_EQ(f.gainState().mRate, 2.5e-10);
    EXPECT_EQ(f.maxExchange(), 1000000);
    EXPECT_EQ(f.halfLife(), kHalfLife);
    std::int64_t offset = 7;
    EXPECT_FALSE(f.deviceToLocal(123, offset));
    EXPECT_EQ(offset, 7);
}

TEST(DexpFilter, FirstSampleSeeds) {
    DexpFilter f;
    ASSERT_TRUE(f.addSample(1000, -250000));
    EXPECT_FALSE(f.isReset());
    EXPECT_EQ(f.level(), -250000);
    EXPECT_EQ(f.smoothedLevel(), -250000);
    EXPECT_EQ(f.gainState().mLastTime, 1000);
    EXPECT_EQ(f.gainState().mLastAlpha, 0.5);
    for (std::int64_t x : {0LL, 1000LL, 5000000000LL}) {
        std::int64_t offset = 0;
        ASSERT_TRUE(f.deviceToLocal(x, offset));
        EXPECT_EQ(offset, -250000) << x;
    }
}

TEST(DexpFilter, SampleAtTheSameTimeHasNoGain) {
    DexpFilter f;
    ASSERT_TRUE(f.addSample(1000, 500));
    ASSERT_TRUE(f.addSample(1000, 900000));
    ASSERT_TRUE(f.addSample(999, 900000));
    EXPECT_EQ(f.level(), 500);
    EXPECT_EQ(f.smoothedLevel(), 500);
}

TEST(DexpFilter, SamplesOneHalfLifeApart) {
    DexpFilter f;
    ASSERT_TRUE(f.addSample(0, 1000));
    auto gain = f.computeGain(kHalfLife);
    ASSERT_TRUE(gain);
    EXPECT_EQ(*gain, 0.5);
    EXPECT_EQ(f.gainState().mLastAlpha, 0.5);
    EXPECT_EQ(f.gainState().mLastW, 0.5);
    EXPECT_EQ(f.gainState().mLastZ, 0.5);
    EXPECT_EQ(f.gainState().mLastTime, kHalfLife);

    DexpFilter g;
    ASSERT_TRUE(g.addSample(0, 1000));
    ASSERT_TRUE(g.addSample(kHalfLife, 3000));
    EXPECT_EQ(g.level(), 2000);         // 1000 * 0.5 + 3000 * 0.5
    EXPECT_EQ(g.smoothedLevel(), 1500);  // 1000 * 0.5 + 2000 * 0.5
    // offset = ((x - last) * rate * Z / alpha + Z / W) * (S1 - S2) + S1
    std::int64_t offset = 0;
    ASSERT_TRUE(g.deviceToLocal(kHalfLife, offset));
    EXPECT_EQ(offset, 2500);  // (0 + 1) * 500 + 2000
    ASSERT_TRUE(g.deviceToLocal(2 * kHalfLife, offset));
    EXPECT_EQ(offset, 3000);  // (1 + 1) * 500 + 2000
}

TEST(DexpFilter, TooLongAGapTimesOut) {
    testsupport::LogCapture log;
    DexpFilter f;
    ASSERT_TRUE(f.addSample(0, 1000));
    auto added = f.addSample(1075 * kHalfLife, 5000);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), std::errc::timed_out);
    EXPECT_EQ(f.level(), 1000);
    EXPECT_EQ(f.gainState().mLastTime, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, 2);
    EXPECT_EQ(log.lines()[0].text, "dexp has betaPow=0 (deltaTime: 1075)");

    // A long gap that keeps W and Z in range still has a gain.
    EXPECT_TRUE(f.addSample(1000 * kHalfLife, 5000));
}

// A gap just short of the betaPow limit leaves the power tiny but not zero: W and
// Z overflow to infinity, or, after a model already stretched by one long gap,
// an infinite intermediate collapses them to zero. Either would be a model that
// converts nothing, so the gain fails as for the over-long gap and leaves the
// state as it was; the clock sync then seeds again.
TEST(DexpFilter, GainOutOfRangeTimesOutLikeAnOverLongGap) {
    struct Case {
        const char* name;
        std::vector<double> gaps;  // half-lives between samples after the seed; the last one fails
    };
    const Case cases[] = {
        {"W and Z overflow after 1037.5 half-lives", {1037.5}},
        {"W and Z overflow after 1074 half-lives", {1074}},
        {"W and Z collapse to zero after 1025, then 1030 half-lives", {1025, 1030}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DexpFilter f;
        std::int64_t x = 0;
        ASSERT_TRUE(f.addSample(x, 1000));
        for (std::size_t i = 0; i + 1 < c.gaps.size(); ++i) {
            x += static_cast<std::int64_t>(c.gaps[i] * kHalfLife);
            ASSERT_TRUE(f.addSample(x, 2000));
        }
        const auto before = f.gainState();
        const std::int64_t level = f.level(), smoothed = f.smoothedLevel();
        testsupport::LogCapture log;
        auto added = f.addSample(x + static_cast<std::int64_t>(c.gaps.back() * kHalfLife), 3000);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), std::errc::timed_out);
        EXPECT_EQ(f.gainState().mLastTime, before.mLastTime);
        EXPECT_EQ(f.gainState().mLastW, before.mLastW);
        EXPECT_EQ(f.gainState().mLastZ, before.mLastZ);
        EXPECT_EQ(f.level(), level);
        EXPECT_EQ(f.smoothedLevel(), smoothed);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, 2);
        EXPECT_EQ(log.lines()[0].text.rfind("dexp gain out of range (deltaTime: ", 0), 0u) << log.lines()[0].text;
    }
}

TEST(DexpFilter, ResetKeepsTheLevelUntilTheNextSample) {
    DexpFilter f;
    ASSERT_TRUE(f.addSample(0, 1000));
    f.reset(2000000000);
    EXPECT_TRUE(f.isReset());
    EXPECT_EQ(f.gainState().mRate, 5e-10);
    std::int64_t offset;
    EXPECT_FALSE(f.deviceToLocal(0, offset));
    ASSERT_TRUE(f.addSample(10, 77));
    ASSERT_TRUE(f.deviceToLocal(10, offset));
    EXPECT_EQ(offset, 77);
}

}  // namespace
