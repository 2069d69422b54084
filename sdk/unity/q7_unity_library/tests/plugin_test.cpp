// The plug-in as the engine sees it, through the engine harness: loading and
// unloading, device events, application information, the display dimensions,
// the frame ring between the script thread and the render thread, and
// connection attempts that cannot succeed. No host service runs here.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "standins/pipes/child_process.h"
#include "standins/unity/windows/engine.h"

namespace {

using standins::unity::Engine;
using standins::unity::FrameRecord;
using standins::unity::StderrCapture;

std::wstring pluginPath() { return standins::pipes::programFolder() + L"VantrelUnity.dll"; }

class Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = Engine::create();
        ASSERT_TRUE(made) << made.error().message();
        engine = std::move(*made);
        auto loaded = engine->load(pluginPath());
        ASSERT_TRUE(loaded) << loaded.error().message();
    }

    // One render event with the plug-in's own callback, run to its end.
    void render() {
        engine->issueRenderEvent(engine->plugin().GetSendFrameCallback(), 0);
        engine->finishRendering();
    }

    std::unique_ptr<Engine> engine;
};

FrameRecord frame(std::uint64_t n) {
    FrameRecord record{};
    record.leftTexture = n;
    record.rightTexture = n;
    record.width = 1216;
    record.height = 768;
    return record;
}

TEST(PluginLoad, RegistersForDeviceEventsAndUnloadGivesThemBack) {
    auto engine = Engine::create();
    ASSERT_TRUE(engine);
    StderrCapture log;
    ASSERT_TRUE((*engine)->load(pluginPath()));
    EXPECT_EQ((*engine)->deviceEventCallbacks(), 1u);
    EXPECT_EQ((*engine)->interfaceQueries(standins::unity::kGraphicsInterface), 1);
    EXPECT_EQ((*engine)->interfaceQueries(standins::unity::kD3D11Interface), 0) << "the device is asked for later";
    EXPECT_EQ(log.count("UnityPluginLoad called\n"), 1);
    EXPECT_EQ(log.count("UnityGfxDeviceEventInitialize event\n"), 1);

    (*engine)->unload();
    EXPECT_EQ((*engine)->deviceEventCallbacks(), 0u);
}

TEST_F(Plugin, DeviceEventsLogTheirNames) {
    const struct {
        int event;
        const char* line;
    } cases[] = {
        {0, "UnityGfxDeviceEventInitialize event\n"},
        {1, "UnityGfxDeviceEventShutdown event\n"},
        {2, "UnityGfxDeviceEventBeforeReset event\n"},
        {3, "UnityGfxDeviceEventAfterReset event\n"},
        {4, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        StderrCapture log;
        engine->fireDeviceEvent(c.event);
        EXPECT_EQ(log.text(), c.line ? c.line : "");
    }
}

TEST_F(Plugin, ApplicationInfoRefusesAnyNullPointer) {
    const auto set = engine->plugin().SetApplicationInfo;
    EXPECT_EQ(set(nullptr, "com.example.game", "1.2.3"), 1);
    EXPECT_EQ(set("Game", nullptr, "1.2.3"), 1);
    EXPECT_EQ(set("Game", "com.example.game", nullptr), 1);
    EXPECT_EQ(set(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(set("Game", "com.example.game", "1.2.3"), 0);
    EXPECT_EQ(set("", "", ""), 0);
    const std::string longText(20000, 'x');
    EXPECT_EQ(set(longText.c_str(), longText.c_str(), longText.c_str()), 0) << "no length limit here";
}

TEST_F(Plugin, MaxDisplayDimensionsAreBothEyesSideBySide) {
    std::int32_t widthHeight[2] = {-1, -1};
    EXPECT_EQ(engine->plugin().GetMaxDisplayDimensions(widthHeight), 0);
    EXPECT_EQ(widthHeight[0], 2432);
    EXPECT_EQ(widthHeight[1], 768);
    EXPECT_EQ(engine->plugin().GetMaxDisplayDimensions(nullptr), 1);
}

TEST_F(Plugin, GameboardDimensionsByType) {
    using standins::unity::BoardSize;
    const auto bits = [](float value) {
        std::uint32_t out;
        std::memcpy(&out, &value, sizeof out);
        return out;
    };
    const struct {
        int type;
        int result;
        std::uint32_t extent[3];
    } cases[] = {
        {0, 1, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},  // no board: refused, nothing written
        {1, 0, {0x3F333333, 0x3F333333, 0x3D4CCCCD}},
        {2, 0, {0x3F333333, 0x3F7777AF, 0x3D4CCCCD}},
        {3, 0, {0, 0, 0}},  // a type the flat API does not fill reads as zeros
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BoardSize size;
        std::memset(&size, 0xFF, sizeof size);
        EXPECT_EQ(engine->plugin().GetGameboardDimensions(c.type, &size), c.result);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(size.extent[i]), c.extent[i]) << i;
    }
    EXPECT_EQ(engine->plugin().GetGameboardDimensions(1, nullptr), 1);
}

TEST_F(Plugin, RumbleMotorAlwaysSucceeds) { EXPECT_EQ(engine->plugin().SetRumbleMotor(), 0); }

// Eight records wait at most; the ninth is refused and kept nowhere. Each render
// event consumes one, and a render event with nothing queued says so.
TEST_F(Plugin, RingHoldsEightFramesForTheRenderThread) {
    const auto queue = engine->plugin().QueueStereoImages;
    {
        StderrCapture log;
        for (std::uint64_t n = 1; n <= 8; ++n) {
            const FrameRecord record = frame(n);
            EXPECT_EQ(queue(&record), 0) << n;
        }
        EXPECT_EQ(log.text(), "");
        const FrameRecord ninth = frame(9);
        EXPECT_EQ(queue(&ninth), 1);
        EXPECT_EQ(log.count("can't queue frame info: queue is full\n"), 1);
    }
    {
        StderrCapture log;
        render();
        EXPECT_EQ(log.text(), "");
        const FrameRecord tenth = frame(10);
        EXPECT_EQ(queue(&tenth), 0) << "a render event makes room";
        for (int i = 0; i < 8; ++i) render();
        EXPECT_EQ(log.text(), "") << "eight records for eight render events";
        render();
        render();
        EXPECT_EQ(log.count("can't send frame: frame info queue is empty\n"), 2);
    }
    EXPECT_EQ(queue(nullptr), 1);
    StderrCapture log;
    render();
    EXPECT_EQ(log.count("can't send frame: frame info queue is empty\n"), 1) << "a null record queues nothing";
}

TEST_F(Plugin, RenderEventWithNothingQueuedReportsIt) {
    StderrCapture log;
    render();
    const std::string text = log.text();
    EXPECT_EQ(log.count("can't send frame: frame info queue is empty\n"), 1);
    EXPECT_NE(text.find("sdk/unity/q7_unity_library/unity_plugin.cpp:"), std::string::npos) << text;
}

// Unloading forgets the frames still queued: a plug-in loaded again sends none
// of them (their textures belong to an engine that has moved on).
TEST_F(Plugin, UnloadLeavesNothingQueued) {
    for (std::uint64_t n = 1; n <= 3; ++n) {
        const FrameRecord record = frame(n);
        ASSERT_EQ(engine->plugin().QueueStereoImages(&record), 0);
    }
    engine->unload();
    ASSERT_TRUE(engine->load(pluginPath()));
    StderrCapture log;
    render();
    EXPECT_EQ(log.count("can't send frame: frame info queue is empty\n"), 1);
}

// Each attempt creates the client first, which needs a Direct3D 11 renderer and
// its device; without them the attempt fails, says why, and starts nothing.
TEST(PluginRenderer, OnlyDirect3D11WithADeviceMakesAClient) {
    using standins::unity::DeviceChoice;
    const struct {
        int renderer;
        DeviceChoice device;
        const char* line;
    } cases[] = {
        {standins::unity::kRendererVulkan, DeviceChoice::D3D11,
         "] failed to initialize plugin, Vulkan is not yet supported.\n"},
        {4, DeviceChoice::D3D11, "] failed to initialize plugin, unexpected graphics pipeline: 4\n"},
        {0, DeviceChoice::D3D11, "] failed to initialize plugin, unexpected graphics pipeline: 0\n"},
        {standins::unity::kRendererD3D11, DeviceChoice::None, "] Failed to obtain IUnityGraphicsD3D11 device.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto engine = Engine::create({c.renderer, c.device});
        ASSERT_TRUE(engine);
        ASSERT_TRUE((*engine)->load(pluginPath()));
        StderrCapture log;
        EXPECT_EQ((*engine)->plugin().RefreshGlassesAvailable(), 1);
        EXPECT_EQ(log.count(c.line), 1) << log.text();
        EXPECT_EQ(log.count("unity_plugin.cpp:"), 2) << log.text();
        EXPECT_EQ(log.count("] error trying to connect to glasses: "), 1) << log.text();
        const auto startup = (*engine)->exported<int (*)(int)>("q7_startup");
        const auto shutdown = (*engine)->exported<int (*)()>("q7_shutdown");
        EXPECT_EQ(startup(0), 0) << "the plug-in started the library";
        EXPECT_EQ(shutdown(), 0);
    }
}

// One attempt a second: an attempt sooner fails quietly and does not count as
// an attempt.
TEST(PluginConnect, AttemptsAreOneASecond) {
    auto made = Engine::create({standins::unity::kRendererVulkan, standins::unity::DeviceChoice::D3D11});
    ASSERT_TRUE(made);
    Engine& engine = **made;
    ASSERT_TRUE(engine.load(pluginPath()));
    const auto refresh = engine.plugin().RefreshGlassesAvailable;
    const std::string line = "failed to initialize plugin, Vulkan is not yet supported.\n";
    using Clock = std::chrono::steady_clock;

    StderrCapture log;
    const auto start = Clock::now();
    EXPECT_EQ(refresh(), 1);
    const auto firstDone = Clock::now();
    EXPECT_EQ(log.count(line), 1);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
    EXPECT_EQ(refresh(), 1);
    if (Clock::now() - start < std::chrono::milliseconds(950)) {
        EXPECT_EQ(log.count(line), 1) << "an attempt within the second went through";
    }
    std::this_thread::sleep_until(firstDone + std::chrono::milliseconds(1050));
    EXPECT_EQ(refresh(), 1);
    EXPECT_EQ(log.count(line), 2) << "the refused attempt moved the limit";
    EXPECT_EQ(log.count("error trying to connect to glasses"), 2) << "a refused attempt is not reported";
}

// Without a host service every attempt fails with "service unavailable", which
// nothing reports; the exports that need glasses or wand roles fail and write
// nothing.
TEST_F(Plugin, WithoutAServiceEverythingFailsQuietly) {
    StderrCapture log;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(engine->plugin().RefreshGlassesAvailable(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    }
    const FrameRecord record = frame(1);
    EXPECT_EQ(engine->plugin().QueueStereoImages(&record), 0);
    render();

    standins::unity::PoseRecord pose;
    std::memset(&pose, 0xAB, sizeof pose);
    float ipd = -1;
    bool available = true;
    standins::unity::WandState state;
    std::memset(&state, 0xAB, sizeof state);
    EXPECT_EQ(engine->plugin().GetGlassesPose(&pose), 1);
    EXPECT_EQ(engine->plugin().GetGlassesIPD(&ipd), 1);
    EXPECT_EQ(engine->plugin().GetWandAvailability(&available, 0), 1);
    EXPECT_EQ(engine->plugin().GetControllerState(0, &state), 1);
    EXPECT_EQ(engine->plugin().GetControllerState(2, &state), 1);
    EXPECT_EQ(engine->plugin().ScanForWands(), 1);
    EXPECT_EQ(engine->plugin().SwapWandHandedness(), 1);
    EXPECT_EQ(pose.timestamp, 0xABABABABABABABABull);
    EXPECT_EQ(ipd, -1);
    EXPECT_TRUE(available);
    EXPECT_EQ(state.bytes[0], 0xAB);
    EXPECT_EQ(log.text(), "");
}

// The flat API's state runs a thread from q7_startup on; an engine that frees
// the DLL without any shut-down must not wait for it under the loader's lock,
// nor find its process hanging at exit. Run in a child process, so that a hang
// fails this test instead of stopping it.
TEST(PluginProcess, FreeWithoutShutdownNeitherHangsNorStopsTheExit) {
    auto child = standins::pipes::ChildProcess::start(standins::pipes::programFolder() + L"vantrel_unity_engine.exe",
                                                      L"--no-device VantrelUnity.dll load startup:0 free threads");
    ASSERT_TRUE(child) << child.error().message();
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
        auto line = child->readLine(20000);
        if (!line) break;
        lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "load 0");
    EXPECT_EQ(lines[1], "q7_startup 0");
    EXPECT_EQ(lines[2], "free");
    EXPECT_EQ(lines[3].rfind("threads ", 0), 0u);
    EXPECT_EQ(child->wait(20000), std::optional<DWORD>(0));
}

}  // namespace
