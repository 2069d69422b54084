// The HMD interface against the simulated glasses (stand-in winusb.dll): real
// WinUSB entry points, real threads, the glasses' own packets.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "hmd/client/errors.h"
#include "hmd/client/host_clock.h"
#include "hmd/client/usb_hmd_interface.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/log_capture.h"
#include "testsupport/pose_packet.h"
#include "testsupport/wait_for.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace {

using namespace std::chrono_literals;
using hmd::client::UsbHmdInterface;
using Bytes = std::vector<std::uint8_t>;

using testsupport::posePacket;
using testsupport::waitFor;

class HmdInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(glasses.created()); }
    void TearDown() override {
        hmd.reset();
        EXPECT_EQ(glasses.stats().openInterfaces, 0u);
        EXPECT_FALSE(glasses.handleOpen());
    }
    void open() {
        auto bulk = ::usb::OsBulkInterface::open("glasses-3", glasses.openHandle());
        ASSERT_TRUE(bulk) << bulk.error().message();
        auto created = UsbHmdInterface::create(std::move(bulk).value());
        ASSERT_TRUE(created);
        hmd = std::move(created).value();
    }
    // Waits until the clock-sync thread has published a model. Exchanges come once
    // a second, and one that a loaded machine stretches past 1 ms is dropped: on
    // two busy cores the first two can both be.
    void waitForClockModel() {
        ASSERT_TRUE(waitFor([&] { return glasses.stats().controlTransfers >= 1; }, 2000ms));
        ASSERT_TRUE(waitFor([&] { return hmd->deviceToLocalTime(1).ok(); }, 10000ms));
    }
    std::optional<hmd::client::GlassesPose> waitForPose(const std::function<bool(const std::optional<hmd::client::GlassesPose>&)>& what) {
        std::optional<hmd::client::GlassesPose> pose;
        waitFor([&] {
            pose = hmd->getLatestPose();
            return what(pose);
        }, 2000ms);
        return pose;
    }

    testsupport::LogCapture log;
    standins::SimulatedGlasses glasses;
    std::unique_ptr<UsbHmdInterface> hmd;
};

TEST_F(HmdInterfaceTest, OpensAndReadsTheSerialNumber) {
    simglasses_setSerial(glasses.id(), L"Q7-0042");
    open();
    EXPECT_EQ(hmd->serialNumber(), "Q7-0042");
    EXPECT_TRUE(hmd->connected());
    EXPECT_FALSE(hmd->getLatestPose());
}

TEST_F(HmdInterfaceTest, BeforeTheFirstClockExchangePosesTakeTheHostTime) {
    simglasses_failNext(glasses.id(), "WinUsb_ControlTransfer", ERROR_ACCESS_DENIED, 0xFFFFFFFF);
    open();
    EXPECT_EQ(hmd->deviceToLocalTime(5).error(), make_error_code(hmd::client::ClockSyncError::TooFewExchanges));
    const std::uint64_t before = hmd::client::hostTimeNs();
    glasses.inject(posePacket(123456789, 1, 0, 0, 0, 0.25f, 1.5f, -2.0f, 2));
    auto pose = waitForPose([](const auto& p) { return p.has_value(); });
    const std::uint64_t after = hmd::client::hostTimeNs();
    ASSERT_TRUE(pose);
    EXPECT_GE(pose->time, before);
    EXPECT_LE(pose->time, after);
    EXPECT_EQ(pose->position.x, 0.25f);
    EXPECT_EQ(pose->position.y, 1.5f);
    EXPECT_EQ(pose->position.z, -2.0f);
    EXPECT_EQ(pose->rotation.w, 1.0f);
    EXPECT_EQ(pose->gameboardKind, 2);
    EXPECT_TRUE(waitFor([&] { return log.contains("clock sync transaction failed"); }, 2000ms));
}

TEST_F(HmdInterfaceTest, PosesArriveInHostTime) {
    simglasses_setClock(glasses.id(), 777000000000, 75, 0);
    simglasses_setPoseRate(glasses.id(), 200);
    open();
    waitForClockModel();
    // Packet z carries the glasses' sequence number: z = sequence / 2^20.
    int checked = 0;
    std::uint64_t lastSequence = 0;
    for (int i = 0; i < 50 && checked < 10; ++i) {
        auto pose = waitForPose([&](const auto& p) {
            return p && static_cast<std::uint64_t>(std::ldexp(p->position.z, 20)) > lastSequence;
        });
        ASSERT_TRUE(pose);
        lastSequence = static_cast<std::uint64_t>(std::ldexp(pose->position.z, 20));
        const std::int64_t completed = simglasses_poseCompletionTime(glasses.id(), lastSequence);
        ASSERT_GE(completed, 0);
        const double errorUs = (static_cast<double>(pose->time) - static_cast<double>(completed)) / 1000.0;
        // A correct conversion is off by a clock exchange's error and by however long
        // the glasses' device thread was held up between stamping the packet and
        // noting its completion: milliseconds on a loaded two-core machine under
        // Wine. A wrong conversion is off by seconds (the device clock starts 777 s
        // away from the host's); poses dated by their arrival are caught by the
        // tests below.
        EXPECT_LT(std::fabs(errorUs), 50000.0) << "sequence " << lastSequence;
        EXPECT_NEAR(pose->position.y, 1.5f, 1e-6);
        const float norm = pose->rotation.x * pose->rotation.x + pose->rotation.y * pose->rotation.y +
                           pose->rotation.z * pose->rotation.z + pose->rotation.w * pose->rotation.w;
        EXPECT_NEAR(norm, 1.0f, 1e-4f);
        ++checked;
    }
    EXPECT_EQ(checked, 10);
    EXPECT_TRUE(hmd->connected());
}

// A pose's host time is when the glasses measured it, not when it arrived: a
// pose they send 30 ms after measuring it is dated 30 ms back, as far as the
// clock model is right. An accepted exchange lasts at most 1 ms, so the model's
// offset is off by at most half of that, and its fitted trend by no more again.
TEST_F(HmdInterfaceTest, PosesTakeTheHostTimeOfTheirDeviceTime) {
    simglasses_setClock(glasses.id(), 777000000000, 75, 0);
    open();
    waitForClockModel();
    const std::uint64_t measured = hmd::client::hostTimeNs() - 30'000'000;
    glasses.inject(posePacket(simglasses_deviceTimeAt(glasses.id(), measured), 1, 0, 0, 0, 7, 0, 0));
    auto pose = waitForPose([](const auto& p) { return p && p->position.x == 7; });
    ASSERT_TRUE(pose);
    const double errorMs = (static_cast<double>(pose->time) - static_cast<double>(measured)) / 1e6;
    EXPECT_LT(std::fabs(errorMs), 2.0);
}

TEST_F(HmdInterfaceTest, DeviceTimeZeroMeansNoPose) {
    open();
    glasses.inject(posePacket(1000, 1, 0, 0, 0, 1, 2, 3));
    auto pose = waitForPose([](const auto& p) { return p.has_value(); });
    ASSERT_TRUE(pose);
    // Asked twice without a new packet: the same pose.
    auto again = hmd->getLatestPose();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->time, pose->time);
    EXPECT_EQ(again->position.z, 3.0f);

    glasses.inject(posePacket(0, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(waitForPose([](const auto& p) { return !p.has_value(); }));
    EXPECT_FALSE(hmd->getLatestPose());

    glasses.inject(posePacket(2000, 1, 0, 0, 0, 4, 5, 6));
    pose = waitForPose([](const auto& p) { return p.has_value(); });
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->position.x, 4.0f);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(HmdInterfaceTest, InvalidPosesAreDroppedAndTheReaderGoesOn) {
    open();
    const float nan = std::nanf("");
    glasses.inject(posePacket(1000, nan, 0, 0, 0, 1, 2, 3));
    glasses.inject(posePacket(1000, 1, 0, 0, 0, 1, 2, std::numeric_limits<float>::infinity()));
    glasses.inject(posePacket(0, 1, 0, 0, 0, 0, 0, 0.5f));
    glasses.inject(Bytes(37, 4));
    glasses.inject(posePacket(3000, 1, 0, 0, 0, 7, 8, 9));
    auto pose = waitForPose([](const auto& p) { return p.has_value(); });
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->position.x, 7.0f);
    EXPECT_TRUE(hmd->connected());
    int invalid = 0, dropped = 0;
    for (const auto& text : log.texts()) {
        invalid += text.find("GlassesPose0 packet contains invalid fields") != std::string::npos;
        dropped += text.find("error decoding glasses pose packet") != std::string::npos;
    }
    EXPECT_EQ(invalid, 3);
    EXPECT_EQ(dropped, 4);
}

TEST_F(HmdInterfaceTest, OtherKnownPacketTypesAreDiscarded) {
    open();
    for (std::uint8_t type : {1, 2, 3}) glasses.inject(Bytes{type, 9, 9, 9});
    glasses.inject(posePacket(1000, 1, 0, 0, 0, 1, 1, 1));
    ASSERT_TRUE(waitForPose([](const auto& p) { return p.has_value(); }));
    EXPECT_TRUE(hmd->connected());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(HmdInterfaceTest, UnknownPacketTypeEndsTheReaderWithAHexDump) {
    open();
    ASSERT_TRUE(simglasses_waitForPendingReads(glasses.id(), 1, 2000));
    Bytes packet(20);
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(7 + i);
    glasses.inject(packet);
    ASSERT_TRUE(waitFor([&] { return !hmd->connected(); }, 1000ms));
    const auto texts = log.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts[0].find("error decoding bulk in packet type\n"
                            "00000000 | 07 08 09 0a  0b 0c 0d 0e  0f 10 11 12  13 14 15 16 | .... .... .... ....\n"
                            "00000010 | 17 18 19 1a  " + std::string(38, ' ') + "| ....  [38]: " + std::make_error_code(std::errc::invalid_argument).message()),
              std::string::npos)
        << texts[0];
    EXPECT_NE(texts[1].find("error handling bulk packet"), std::string::npos);
}

TEST_F(HmdInterfaceTest, HexDumpStopsAt512Bytes) {
    open();
    glasses.inject(Bytes(600, 0xEE));
    ASSERT_TRUE(waitFor([&] { return !hmd->connected(); }, 1000ms));
    const auto texts = log.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts[0].find("000001F0 |"), std::string::npos);
    EXPECT_EQ(texts[0].find("00000200 |"), std::string::npos);
    EXPECT_EQ(texts[0].find("bytes"), std::string::npos);
}

TEST_F(HmdInterfaceTest, UnplugMarksTheGlassesLost) {
    open();
    for (int i = 0; i < 9; ++i) glasses.inject(Bytes{1});
    ASSERT_TRUE(waitFor([&] { return glasses.stats().readsCompleted == 9 && glasses.stats().pendingReads == 1; }, 2000ms));
    simglasses_unplug(glasses.id());
    ASSERT_TRUE(waitFor([&] { return !hmd->connected(); }, 1000ms));
    const auto texts = log.texts();
    const std::string gone = std::make_error_code(std::errc::no_such_device).message();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("bulkRead failed: " + gone), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("error re-submitting receive request for bulk buffer 1: " + gone), std::string::npos)
        << texts[1];

    ::usb::TransferToken token;
    const std::uint8_t byte = 0;
    EXPECT_EQ(hmd->bulkWrite(token, &byte, 1).error(), std::errc::no_such_device);
    EXPECT_TRUE(log.contains("error performing bulk write on HMD interface"));
}

TEST_F(HmdInterfaceTest, UnpluggedBeforeTheFirstRead) {
    simglasses_failNext(glasses.id(), "WinUsb_ReadPipe", ERROR_GEN_FAILURE, 1);
    open();
    ASSERT_TRUE(waitFor([&] { return !hmd->connected(); }, 1000ms));
    EXPECT_TRUE(log.contains("error submitting receive request for bulk buffer 0"));
}

TEST_F(HmdInterfaceTest, BulkWritesReachTheGlasses) {
    open();
    Bytes frame(300000);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    ::usb::TransferToken token;
    ASSERT_TRUE(hmd->bulkWrite(token, frame.data(), static_cast<std::uint32_t>(frame.size())));
    EXPECT_EQ(token.bytes, frame.size());
    EXPECT_TRUE(hmd->waitForToken(token));
    const auto writes = glasses.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], frame);
}

// Timing tests. A delay built into the interface (waiting for the glasses, a
// lagging reader, a long poll) shows in every attempt; what an overloaded test
// machine's scheduler adds shows in a few. So each figure is taken several times:
// a structural delay fails every attempt, scheduling noise does not.
using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds timeToLoss(const std::function<void(standins::SimulatedGlasses&)>& breakIt) {
    standins::SimulatedGlasses glasses;
    auto bulk = ::usb::OsBulkInterface::open("glasses-3", glasses.openHandle());
    if (!bulk) return std::chrono::hours(1);
    auto hmd = std::move(UsbHmdInterface::create(std::move(bulk).value())).value();
    if (!simglasses_waitForPendingReads(glasses.id(), 1, 2000)) return std::chrono::hours(1);
    const auto start = Clock::now();
    breakIt(glasses);
    if (!waitFor([&] { return !hmd->connected(); }, 2000ms)) return std::chrono::hours(1);
    return Clock::now() - start;
}

TEST_F(HmdInterfaceTest, LossIsSeenWithin100Milliseconds) {
    const std::pair<const char*, std::function<void(standins::SimulatedGlasses&)>> causes[] = {
        {"unknown packet type", [](auto& g) { g.inject(Bytes{9, 9, 9}); }},
        {"unplug", [](auto& g) { simglasses_unplug(g.id()); }},
    };
    for (const auto& [name, cause] : causes) {
        std::chrono::nanoseconds best = std::chrono::hours(1);
        for (int attempt = 0; attempt < 3 && best >= 100ms; ++attempt) best = std::min(best, timeToLoss(cause));
        std::printf("connected flag cleared after %s: %.2f ms\n", name, best.count() / 1e6);
        EXPECT_LT(best, 100ms) << name;
    }
}

TEST_F(HmdInterfaceTest, DestroyingWhileTheGlassesAreSilentIsQuick) {
    std::chrono::nanoseconds slowest{0};
    int within = 0;
    const int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        open();
        ASSERT_TRUE(simglasses_waitForPendingReads(glasses.id(), 1, 2000));
        // Half the rounds with the clock-sync thread surely in its one-second wait.
        if (round % 2) {
            ASSERT_TRUE(waitFor([&] { return glasses.stats().controlTransfers > 0; }, 2000ms));
        }
        const auto start = Clock::now();
        hmd.reset();
        const auto took = Clock::now() - start;
        // A destruction that waited out the clock-sync thread's one-second wait
        // would take half a second on average, one that waited for the glasses for
        // ever; a loaded two-core machine takes up to a quarter of a second.
        within += took < 300ms;
        slowest = std::max<std::chrono::nanoseconds>(slowest, took);
        EXPECT_LT(took, 1000ms) << "round " << round;
        EXPECT_EQ(glasses.stats().openInterfaces, 0u);
        EXPECT_FALSE(glasses.handleOpen());
    }
    std::printf("destructions with silent glasses: %d of %d within 300 ms, slowest %.2f ms\n", within, rounds,
                slowest.count() / 1e6);
    EXPECT_GE(within, rounds * 3 / 4);
    EXPECT_TRUE(log.lines().empty()) << log.texts()[0];
}

TEST_F(HmdInterfaceTest, DestroyingWhilePosesStreamIsQuick) {
    simglasses_setPoseRate(glasses.id(), 1000);
    for (int round = 0; round < 5; ++round) {
        open();
        ASSERT_TRUE(waitForPose([](const auto& p) { return p.has_value(); }));
        const auto start = Clock::now();
        hmd.reset();
        EXPECT_LT(Clock::now() - start, 1000ms);
    }
}

}  // namespace
