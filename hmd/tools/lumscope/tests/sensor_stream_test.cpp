// The live sensor-data stream that the viewer shows: the stand-in service's
// glasses sending their sensor data, read as a client reads it, through the
// flat API's stream functions and the record dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hmd/sensors/recording/dispatch.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/sdr_streams.h"
#include "standins/host_service/sensor_scene.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/wait_for.h"

namespace {

using namespace std::chrono_literals;
namespace rec = hmd::sensors::recording;
namespace scene = standins::host_service::scene;

constexpr char kGlassesId[] = "SIMGLASSES-0001";

// The kinds of the records read, and the stream configurations among them.
struct Kinds : rec::SensorDataProcessor {
    std::vector<int> kinds;
    std::vector<std::array<int, 4>> configs;  // htImages, blobs, poses, ttImages

    core::Result<void> processSensorData(const rec::SensorData* root, const std::uint8_t*, std::size_t) override {
        kinds.push_back(static_cast<int>(root->record_type()));
        return {};
    }
    core::Result<void> processStreamConfigChange(const rec::StreamConfigChange* c) override {
        configs.push_back({c->htImages(), c->blobs(), c->poses(), c->ttImages()});
        return {};
    }
    int count(int kind) const { return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind)); }
};

class SensorStreamTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mGlasses.created());
        standins::host_service::Options options;
        options.deviceFile = mGlasses.path();
        options.sensorData = true;
        auto service = standins::host_service::HostService::start(options);
        ASSERT_TRUE(service) << service.error().message();
        mService = std::move(service).value();
        mService->model().setGlasses({{2, kGlassesId, "simulated glasses"}});
        ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
        char list[256];
        ASSERT_TRUE(testsupport::waitFor([&] { return q7_sysListHmd(list, sizeof list) == Q7_SUCCESS; }, 5s, 10ms));

        Q7_String id{};
        std::memcpy(id.buffer, kGlassesId, sizeof kGlassesId - 1);
        id.length = sizeof kGlassesId - 1;
        auto info = std::make_unique<Q7_ClientInfo>();
        info->clientByte = 128;
        ASSERT_EQ(q7_sysReserveHmd(&id, info.get(), &mHmd), Q7_SUCCESS);
        ASSERT_EQ(q7_hmdConnect(mHmd, nullptr), Q7_SUCCESS);
        ASSERT_EQ(q7_hmdSubscribeSdr(mHmd, &mStream), Q7_SUCCESS);
    }
    void TearDown() override {
        q7_sdrUnsubscribe(mStream);
        if (mHmd != 0) q7_hmdRelease(mHmd);
        q7_shutdown();
        mService.reset();
    }

    // Reads and dispatches messages for a while.
    void read(Kinds& into, std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            const std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            const Q7_Result r = q7_sdrReadStream(mStream, &data, &length, 50);
            if (r == Q7_ERROR_TIMEOUT) continue;
            ASSERT_EQ(r, Q7_SUCCESS);
            ASSERT_TRUE(rec::dispatch(data, length, into));
        }
    }
    void choose(bool ht) {
        host::proto::SdrStreamEnables enables;
        enables.htImages = ht ? 1 : 0;
        enables.byte3 = 1;
        enables.poses = ht ? 1 : 0;
        enables.byte8 = 1;
        enables.ttImages = ht ? 0 : 1;
        ASSERT_EQ(q7_sdrSetStreamEnables(mStream, &enables), Q7_SUCCESS);
    }

    standins::SimulatedGlasses mGlasses;
    std::unique_ptr<standins::host_service::HostService> mService;
    Q7_Hmd mHmd = 0;
    SdrStream mStream = 0;
};

TEST_F(SensorStreamTest, FramesFollowTheEnablesAtTheirRate) {
    Kinds before;
    read(before, 300ms);
    EXPECT_TRUE(before.kinds.empty()) << "the glasses send nothing until they are told what";

    choose(true);
    Kinds ht;
    read(ht, 1000ms);
    ASSERT_GE(ht.kinds.size(), 2u);
    EXPECT_EQ(ht.kinds[0], 5) << "the configuration first";
    EXPECT_EQ(ht.kinds[1], 1) << "then the calibration";
    EXPECT_EQ(ht.configs, (std::vector<std::array<int, 4>>{{1, 1, 1, 0}}));
    // Fifteen frames a second, each a blob frame, a pose update and four image
    // regions (the last frame read may be cut short).
    EXPECT_GE(ht.count(2), 10);
    EXPECT_LE(ht.count(2), 17);
    EXPECT_NEAR(ht.count(6), ht.count(2), 1);
    EXPECT_NEAR(ht.count(4), 4 * ht.count(2), 4);

    choose(false);
    Kinds tt;
    read(tt, 500ms);
    ASSERT_FALSE(tt.configs.empty());
    EXPECT_EQ(tt.configs.back(), (std::array<int, 4>{0, 0, 0, 1}));
    const auto config = std::find(tt.kinds.begin(), tt.kinds.end(), 5);
    ASSERT_NE(config, tt.kinds.end());
    // After the TT camera's configuration, images alone.
    for (auto it = config + 2; it != tt.kinds.end(); ++it) EXPECT_EQ(*it, 4);
    EXPECT_GE(std::count(config, tt.kinds.end(), 4), 4);
}

TEST_F(SensorStreamTest, AReaderThatFallsBehindMissesFrames) {
    choose(true);
    Kinds first;
    read(first, 300ms);
    // A second without reading: the stream fills, and the glasses drop what it
    // cannot take instead of queueing it.
    std::this_thread::sleep_for(1s);
    Kinds after;
    read(after, 200ms);
    EXPECT_LT(after.count(2), scene::kFramesPerSecond) << "frames of the second not read were dropped";
    EXPECT_GT(after.count(2), 0);
}

}  // namespace
