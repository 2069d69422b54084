// The fixture of the plug-in's tests through the engine harness, against the
// stand-in host service in this process and the simulated glasses: the engine
// with the plug-in loaded, one pair of glasses listed by the service, and the
// steps the tests share (connection attempts, render events, a frame queued and
// checked at the glasses, the render thread held in a frame submission, the
// requests the service received), with the frame records and eye textures the
// tests queue.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hmd/client/tests/simulated_link.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/pipes/child_process.h"
#include "standins/unity/windows/engine.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/frame_images.h"
#include "testsupport/wait_for.h"
#include "testsupport/windows/d3d_texture.h"

namespace plugin_testing {

using namespace std::chrono_literals;
namespace stand = standins::host_service;
using standins::unity::Engine;
using standins::unity::FrameRecord;
using standins::unity::PoseRecord;
using standins::unity::StderrCapture;
using standins::unity::WandState;
using testsupport::waitFor;

inline constexpr std::uint16_t kWidth = 1216;
inline constexpr std::uint16_t kHeight = 768;

class PluginGlasses : public ::testing::Test {
protected:
    // The plug-in DLL the engine loads, beside the test program.
    virtual const wchar_t* pluginFile() const { return L"VantrelUnity.dll"; }
    std::wstring pluginPath() const { return standins::pipes::programFolder() + pluginFile(); }

    void SetUp() override {
        ASSERT_TRUE(glasses.created());
        static int serial = 0;
        ++serial;
        first = "unity-first-" + std::to_string(serial);
        second = "unity-second-" + std::to_string(serial);
        auto started = stand::HostService::start();
        ASSERT_TRUE(started) << started.error().message();
        service = std::move(started).value();
        service->model().setGlasses({{2, first, "stand-in glasses"}});
        simglasses_attachHandle(glasses.id(), service->deviceEvent());
        simglasses_setWriteRecordLimit(glasses.id(), 64);
        setSetting("hmd.params.friendly-name.value.", 0x20, 0, "stand-in glasses");
        auto made = Engine::create();
        ASSERT_TRUE(made) << made.error().message();
        engine = std::move(*made);
        auto loaded = engine->load(pluginPath());
        ASSERT_TRUE(loaded) << loaded.error().message();
    }
    void TearDown() override {
        engine.reset();
        service.reset();
    }

    const standins::unity::PluginExports& plugin() const { return engine->plugin(); }

    // Connection attempts, as often as the plug-in lets them through, until one
    // connects. The first attempt creates the client, whose service link comes up
    // in the background, so it usually fails quietly.
    bool connect(std::chrono::milliseconds timeout = 10s) {
        return waitFor([&] { return plugin().RefreshGlassesAvailable() == 0; }, timeout, 20ms);
    }
    // Attempts until the service has heard `count` requests of this kind.
    bool attemptUntil(std::uint16_t requestId, std::size_t count) {
        return waitFor(
            [&] {
                static_cast<void>(plugin().RefreshGlassesAvailable());
                return received(requestId) >= count;
            },
            10s, 20ms);
    }

    void render() {
        engine->issueRenderEvent(plugin().GetSendFrameCallback(), 0);
        engine->finishRendering();
    }

    // Queues `frame` and renders it: the glasses `to` must receive it, packed
    // as the reference packs the eye images.
    void expectQueuedFrameArrives(const standins::SimulatedGlasses& to, const FrameRecord& frame,
                                  const testsupport::RgbaImage& left, const testsupport::RgbaImage& right) {
        hmd::client::testing::expectFrameArrives(
            to,
            [&] {
                const bool queued = plugin().QueueStereoImages(&frame) == 0;
                render();
                return queued;
            },
            left, right, kWidth, kHeight, false);
    }

    // How glasses keep a frame submission waiting: they take no more data (and
    // their write bound, a second after the first write they leave untaken,
    // marks them lost), or they take each packet within that bound but slowly,
    // a frame in 2.7 s, and are never lost.
    enum class Stall { TakeNoData, TakeDataSlowly };

    // Sends one frame, then leaves the render thread inside its fourth
    // submission of `frame`, which waits for a slot of the frame sender: the
    // sender is still writing the first of the four, and the next two fill the
    // other slots.
    void holdTheRenderThreadInASubmission(const FrameRecord& frame, Stall stall = Stall::TakeNoData) {
        const auto writes = glasses.stats().writes;
        ASSERT_EQ(plugin().QueueStereoImages(&frame), 0);
        render();
        ASSERT_TRUE(hmd::client::testing::waitForWrites(glasses, writes + 3));

        // Small frames pack in a few milliseconds: the held write's one-second
        // bound, after which the glasses count as lost, is far from reached by the
        // time the fourth submission waits (full frames took a quarter of it on
        // two cores). Taken slowly, each of their packets takes 0.9 s.
        FrameRecord small = frame;
        small.width = 64;
        small.height = 16;
        if (stall == Stall::TakeNoData) {
            simglasses_holdWrites(glasses.id(), 1);
        } else {
            const double packet = hmd::client::frame_layout::kPacketHeaderSize +
                                  hmd::client::frame_layout::planeRowsSize(small.width, small.height);
            simglasses_setLinkSpeed(glasses.id(), packet / 0.9);
        }
        const std::uint64_t before = engine->renderEventsFinished();
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(plugin().QueueStereoImages(&small), 0);
            engine->issueRenderEvent(plugin().GetSendFrameCallback(), 0);
        }
        if (stall == Stall::TakeNoData) {
            ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 10000));
        }
        ASSERT_TRUE(waitFor(
            [&] { return engine->renderEventsFinished() == before + 3 && engine->renderEventsStarted() == before + 4; },
            10s));
    }

    // How long `step` took. It runs beside a watchdog that lets the glasses'
    // writes through when it has not returned within 10 s, so that a step that
    // waits for glasses that take no data fails the test instead of stopping it.
    std::chrono::milliseconds timedUnderWatchdog(const std::function<void()>& step) {
        hmd::client::testing::HeldWritesWatchdog watchdog(glasses, 10s);
        const auto start = std::chrono::steady_clock::now();
        step();
        const auto took = std::chrono::steady_clock::now() - start;
        watchdog.done();
        return std::chrono::duration_cast<std::chrono::milliseconds>(took);
    }

    std::size_t received(std::uint16_t requestId) const { return service->model().receivedCount(requestId); }
    // The lock or release requests the service received, as it read them.
    std::vector<stand::LockRequest> requests(std::uint16_t requestId) const {
        std::vector<stand::LockRequest> out;
        for (const auto& r : service->model().received()) {
            if (r.header.requestId != requestId) continue;
            if (auto lock = stand::decodeLock(r.message.data() + stand::kHeaderSize,
                                              r.message.size() - stand::kHeaderSize)) {
                out.push_back(*lock);
            }
        }
        return out;
    }
    std::shared_ptr<stand::StreamFeed> wandFeed() const {
        std::shared_ptr<stand::StreamFeed> feed;
        for (const auto& stream : service->streams()) {
            if (stream.requestId == stand::kSubscribeWands) feed = stream.feed;
        }
        return feed;
    }
    void setSetting(const std::string& prefix, std::uint8_t type, double floatValue, const std::string& text = "") {
        stand::SettingRecord setting;
        setting.path = prefix + first;
        setting.type = type;
        setting.floatValue = floatValue;
        setting.stringValue = text;
        service->model().setSetting(setting);
    }

    standins::SimulatedGlasses glasses;
    std::unique_ptr<stand::HostService> service;
    std::unique_ptr<Engine> engine;
    std::string first;
    std::string second;
};

inline FrameRecord frameOf(std::uint64_t left, std::uint64_t right, bool upsideDown) {
    FrameRecord frame{};
    frame.leftTexture = left;
    frame.rightTexture = right;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.isUpsideDown = upsideDown;
    const float rect[4] = {0, 0, 1, 1};
    const float rotation[4] = {1, 0, 0, 0};
    std::memcpy(frame.rect, rect, sizeof rect);
    std::memcpy(frame.leftRotation, rotation, sizeof rotation);
    std::memcpy(frame.rightRotation, rotation, sizeof rotation);
    return frame;
}


// Two eye images and their textures on the engine's device.
struct EyePair {
    EyePair(ID3D11Device* device, std::uint32_t seed)
        : left(testsupport::patternImage(kWidth, kHeight, seed)),
          right(testsupport::patternImage(kWidth, kHeight, seed + 1)),
          leftTexture(testsupport::uploadTexture(device, left)),
          rightTexture(testsupport::uploadTexture(device, right)) {}
    bool made() const { return leftTexture && rightTexture; }
    FrameRecord frame() const {
        return frameOf(reinterpret_cast<std::uint64_t>(leftTexture.get()),
                       reinterpret_cast<std::uint64_t>(rightTexture.get()), false);
    }

    testsupport::RgbaImage left;
    testsupport::RgbaImage right;
    hmd::client::d3d::ComRef<ID3D11Texture2D> leftTexture;
    hmd::client::d3d::ComRef<ID3D11Texture2D> rightTexture;
};

// A new pair of glasses where the unplugged ones were: the service's device
// handle opens them from now on.
inline std::unique_ptr<standins::SimulatedGlasses> plugIn(stand::HostService& service) {
    auto plugged = std::make_unique<standins::SimulatedGlasses>();
    if (!plugged->created()) return nullptr;
    simglasses_setPoseRate(plugged->id(), 200);
    simglasses_attachHandle(plugged->id(), service.deviceEvent());
    return plugged;
}


}  // namespace plugin_testing
