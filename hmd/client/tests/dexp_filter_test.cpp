#include <gtest/gtest.h>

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

    // One period less still has a gain.
    EXPECT_TRUE(f.addSample(1074 * kHalfLife, 5000));
}

TEST(DexpFilter, NaNInTheGainChangesNothing) {
    testsupport::LogCapture log;
    DexpFilter f;
    ASSERT_TRUE(f.addSample(0, 1000));
    // A gap just short of the limit drives W and Z to infinity...
    ASSERT_TRUE(f.addSample(1074 * kHalfLife, 2000));
    const auto before = f.gainState();
    const std::int64_t level = f.level(), smoothed = f.smoothedLevel();
    // ...so that the next gain is infinity over infinity.
    auto gain = f.computeGain(1075 * kHalfLife);
    ASSERT_TRUE(gain);
    EXPECT_EQ(*gain, 0.0);
    EXPECT_EQ(f.gainState().mLastTime, before.mLastTime);
    ASSERT_TRUE(f.addSample(1075 * kHalfLife, 99999));
    EXPECT_EQ(f.level(), level);
    EXPECT_EQ(f.smoothedLevel(), smoothed);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].level, 0);
    EXPECT_EQ(log.lines()[0].text.rfind("dexp got a NaN:\n   deltaTime: 1\n", 0), 0u) << log.lines()[0].text;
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
