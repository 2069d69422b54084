// Clock-sync exchanges against a simulated device clock and a simulated host
// clock: exact, and without sleeping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "hmd/client/clock_sync.h"
#include "hmd/client/errors.h"
#include "testsupport/log_capture.h"

namespace {

using namespace hmd::client;

// A host clock that only moves when told to, and glasses whose clock runs
// `driftPpm` fast and which answer after a random delay on either side of the
// moment they read their clock.
struct SimulatedLink {
    std::uint64_t host = 1000000000000;  // 1000 s after host boot
    std::uint64_t deviceStart = 5000000000;
    double driftPpm = 0;
    std::int64_t jitter = 0;
    std::int64_t fixedDelay = 20000;  // each way
    std::size_t replyLength = 8;
    std::error_code failure;
    std::mt19937_64 random{7};
    std::uint64_t epoch = host;

    std::uint64_t deviceAt(std::uint64_t h) const {
        const double elapsed = static_cast<double>(h - epoch);
        return deviceStart + static_cast<std::uint64_t>(std::llround(elapsed * (1 + driftPpm * 1e-6)));
    }
    std::int64_t delay() {
        return fixedDelay + (jitter ? std::uniform_int_distribution<std::int64_t>(0, jitter)(random) : 0);
    }

    HostClock clock() {
        return [this] { return host; };
    }
    DeviceTimeRequest request() {
        return [this](std::uint8_t* buffer, std::size_t length) -> core::Result<std::size_t> {
            host += delay();
            if (failure) return failure;
            const std::uint64_t device = deviceAt(host);
            for (std::size_t i = 0; i < 8 && i < length; ++i) buffer[i] = static_cast<std::uint8_t>(device >> (8 * i));
            host += delay();
            return std::min(replyLength, length);
        };
    }
};

ClockSyncExchange exchange(DexpFilter& filter, SimulatedLink& link, bool connected = true) {
    std::atomic<bool> flag{connected};
    return runClockSyncExchange(filter, link.clock(), link.request(), flag);
}

TEST(ClockSync, FirstExchangeSeedsWithTheMidpoint) {
    SimulatedLink link;
    link.fixedDelay = 100000;
    DexpFilter filter;
    const std::uint64_t t0 = link.host;
    const auto result = exchange(filter, link);
    EXPECT_EQ(result.outcome, ClockSyncOutcome::Published);
    EXPECT_EQ(result.started, t0);
    // Device read at t0 + 100 us; t1 = t0 + 200 us; the midpoint is the read.
    const std::int64_t expected = static_cast<std::int64_t>(t0 + 100000 - link.deviceAt(t0 + 100000));
    EXPECT_EQ(filter.level(), expected);
    EXPECT_EQ(filter.smoothedLevel(), expected);
    std::int64_t offset;
    ASSERT_TRUE(filter.deviceToLocal(42, offset));
    EXPECT_EQ(offset, expected);
}

TEST(ClockSync, ConvergesOnADriftingJitteryClock) {
    SimulatedLink link;
    link.driftPpm = 75;
    link.jitter = 300000;  // up to 300 us each way
    DexpFilter filter;
    double worst = 0;
    for (int second = 0; second <= 10; ++second) {
        const auto result = exchange(filter, link);
        EXPECT_NE(result.outcome, ClockSyncOutcome::End);
        link.host = result.started + kClockSyncPeriodNs;
        if (second >= 5) {
            std::int64_t offset;
            ASSERT_TRUE(filter.deviceToLocal(clockSampleTime(link.deviceAt(link.host)), offset));
            const double error = static_cast<double>(link.deviceAt(link.host) + offset - link.host) / 1000.0;
            worst = std::max(worst, std::fabs(error));
        }
    }
    std::int64_t offset;
    ASSERT_TRUE(filter.deviceToLocal(clockSampleTime(link.deviceAt(link.host)), offset));
    const double error = static_cast<double>(static_cast<std::int64_t>(link.deviceAt(link.host) + offset - link.host)) / 1000.0;
    std::printf("conversion error after 10 s of exchanges (75 ppm drift, up to 300 us jitter each way): %.1f us; "
                "worst from 5 s on: %.1f us; drift alone over 10 s: 750 us\n",
                error, worst);
    RecordProperty("conversion_error_us", std::to_string(error));
    EXPECT_LT(std::fabs(error), 200.0);
    EXPECT_LT(worst, 300.0);
}

TEST(ClockSync, ExchangeLengthLimit) {
    testsupport::LogCapture log;
    for (auto [delay, used] : {std::pair{500000, true}, std::pair{500001, false}}) {
        SimulatedLink link;
        link.fixedDelay = delay;  // each way: 1,000,000 ns and 1,000,002 ns in all
        DexpFilter filter;
        EXPECT_EQ(exchange(filter, link).outcome, used ? ClockSyncOutcome::Published : ClockSyncOutcome::Skipped);
        EXPECT_EQ(filter.isReset(), !used);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(ClockSync, FailedRequests) {
    testsupport::LogCapture log;
    SimulatedLink link;
    DexpFilter filter;
    link.failure = std::make_error_code(std::errc::no_such_device);
    EXPECT_EQ(exchange(filter, link).outcome, ClockSyncOutcome::End);
    link.failure = std::error_code(5, std::system_category());
    EXPECT_EQ(exchange(filter, link, false).outcome, ClockSyncOutcome::End);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(exchange(filter, link).outcome, ClockSyncOutcome::Skipped);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.texts()[0].find("clock sync transaction failed"), std::string::npos);

    log.clear();
    link.failure = {};
    link.replyLength = 7;
    EXPECT_EQ(exchange(filter, link).outcome, ClockSyncOutcome::Skipped);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.texts()[0].find("error decoding GetDeviceTime0 response"), std::string::npos);
    EXPECT_TRUE(filter.isReset());
}

// Exchanges that fail for over an hour: past about 4,150 s the gain's terms
// leave the range of a double before betaPow itself reaches zero at 4,300 s.
// Either way the filter starts again, and the model converts again from the
// next exchange on; a model kept with W and Z infinite would convert nothing
// (poses dated by their arrival) for another 72 minutes.
TEST(ClockSync, AfterALongGapTheModelConvertsAgainFromTheNextExchange) {
    struct Case {
        std::uint64_t gapSeconds;
        const char* firstLine;  // the filter's warning at the gap, nullptr when it takes the sample
    };
    const Case cases[] = {
        {4000, nullptr},
        {4150, "dexp gain out of range"},
        {4200, "dexp gain out of range"},
        {4299, "dexp gain out of range"},
        {4400, "dexp has betaPow=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gapSeconds);
        testsupport::LogCapture log;
        SimulatedLink link;
        link.driftPpm = 75;
        DexpFilter filter;
        ASSERT_EQ(exchange(filter, link).outcome, ClockSyncOutcome::Published);
        link.host += c.gapSeconds * 1000000000ull;
        const auto atGap = exchange(filter, link);
        const auto texts = log.texts();
        if (c.firstLine) {
            EXPECT_EQ(atGap.outcome, ClockSyncOutcome::Skipped);
            EXPECT_TRUE(filter.isReset());
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_EQ(texts[0].rfind(c.firstLine, 0), 0u) << texts[0];
            EXPECT_EQ(texts[1], "Clock sync time interval too long - resetting");
        } else {
            EXPECT_EQ(atGap.outcome, ClockSyncOutcome::Published);
            EXPECT_TRUE(texts.empty()) << ::testing::PrintToString(texts);
        }
        link.host = atGap.started + kClockSyncPeriodNs;
        EXPECT_EQ(exchange(filter, link).outcome, ClockSyncOutcome::Published);
        link.host += 500000000;
        const std::uint64_t device = link.deviceAt(link.host);
        std::int64_t offset = 0;
        ASSERT_TRUE(filter.deviceToLocal(clockSampleTime(device), offset)) << "the model converts nothing";
        const auto error = static_cast<std::int64_t>(device + static_cast<std::uint64_t>(offset) - link.host);
        EXPECT_LT(std::llabs(error), 1000000) << "conversion off by " << error << " ns";
    }
}

TEST(ClockSync, SampleArithmetic) {
    EXPECT_EQ(clockSampleTime(5), 5);
    EXPECT_EQ(clockSampleTime(0x8000000000000005u), 5);
    EXPECT_EQ(clockSampleTime(0x4000000000000000u), static_cast<std::int64_t>(0xC000000000000000u));
    EXPECT_EQ(clockSampleOffset(100, 300, 150), 50);
    EXPECT_EQ(clockSampleOffset(100, 301, 300), -99);  // -199 / 2, toward zero
    // Host times near the top of the range wrap and still give the offset.
    EXPECT_EQ(clockSampleOffset(0xFFFFFFFFFFFFFF00u, 0xFFFFFFFFFFFFFF10u, 0xFFFFFFFFFFFFFF00u), 8);
    EXPECT_EQ(make_error_code(ClockSyncError::TooFewExchanges).message(), "too few clock sync exchanges");
    EXPECT_EQ(std::string(make_error_code(ClockSyncError::ExchangeTooLong).category().name()), "clock sync");
    EXPECT_EQ(make_error_code(static_cast<ClockSyncError>(9)).message(), "unrecognized clock sync error");
    EXPECT_EQ(make_error_code(hmd::client::Error::FirmwareInvalid).message(), "Firmware invalid");
    EXPECT_EQ(std::string(make_error_code(hmd::client::Error::NoDevicesFound).category().name()), "hmd client");
}

}  // namespace
