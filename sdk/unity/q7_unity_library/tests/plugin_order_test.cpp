// The plug-in's script thread and render thread in orders that timing alone
// gives only now and then, forced through the test points of the plug-in's test
// build (test_hook.h): a render event that hands back glasses the script thread
// is about to drop as lost, a render event that has just dropped lost glasses
// while the script thread connects the same pair again, one that drops them as
// an export begins (before its attempt), and a render event that runs while the
// unload empties the frame ring (where the test makes the unload fail).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/unity/q7_unity_library/test_hook.h"
#include "sdk/unity/q7_unity_library/tests/plugin_glasses_fixture.h"

namespace {

using namespace plugin_testing;
using vantrel::unity::TestHook;
using vantrel::unity::TestPoint;

class PluginThreadOrder : public PluginGlasses {
protected:
    const wchar_t* pluginFile() const override { return L"VantrelUnityHooked.dll"; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PluginGlasses::SetUp());
        setHook = engine->exported<void (*)(TestHook)>("SetTestHook");
        ASSERT_NE(setHook, nullptr);
    }
    void TearDown() override {
        // Pinned, the DLL stays mapped after an unload: the hook can be cleared then too.
        if (setHook) setHook(nullptr);
        if (engine) engine->finishRendering();
        onTestPoint = nullptr;
        PluginGlasses::TearDown();
    }

    // From now on `handler` runs at every test point the plug-in reaches, on the
    // thread that reaches it.
    void atTestPoints(std::function<void(TestPoint)> handler) {
        onTestPoint = std::move(handler);
        setHook(&reach);
    }

    // The lost glasses were given back before the pair was locked again (since
    // the service's requests were cleared): the new connection holds its lock
    // and frames reach the glasses plugged in.
    void expectLockedAgainAfterTheRelease(const standins::SimulatedGlasses& plugged, const FrameRecord& frame,
                                          const EyePair& eyes) {
        PoseRecord pose;
        EXPECT_EQ(plugin().GetGlassesPose(&pose), 0) << "the new glasses";
        EXPECT_EQ(service->model().locked(), std::set<std::string>{first});
        std::vector<std::uint16_t> order;
        for (const auto& r : service->model().received()) {
            if (r.header.requestId == stand::kLock || r.header.requestId == stand::kRelease) {
                order.push_back(r.header.requestId);
            }
        }
        EXPECT_EQ(order, (std::vector<std::uint16_t>{stand::kRelease, stand::kLock}));
        expectQueuedFrameArrives(plugged, frame, eyes.left, eyes.right);
    }

    static void reach(TestPoint point) { onTestPoint(point); }
    static inline std::function<void(TestPoint)> onTestPoint;
    void (*setHook)(TestHook) = nullptr;
};

// Holds the thread that reaches it until opened; opens when it goes, so that a
// failed assertion never leaves the render thread waiting.
class Gate {
public:
    ~Gate() { open(); }
    // On the thread to hold.
    void pass() {
        std::unique_lock lock(mMutex);
        mReached = true;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mOpen; });
    }
    bool reached() {
        std::lock_guard lock(mMutex);
        return mReached;
    }
    bool waitReached(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mReached; });
    }
    void open() {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mReached = false;
    bool mOpen = false;
};

// Two render events in a row hand back the same glasses: the second finds them
// in the list already. Held right after that hand-back, the render thread sees
// the script thread empty the list and drop the glasses as lost; the headset
// must go there, in that export (its wand thread joined, its wand stream shut
// down), not on the render thread once it goes on.
TEST_F(PluginThreadOrder, AHeadsetHandedBackTwiceGoesOnTheScriptThread) {
    const EyePair eyes(engine->device(), 141);
    ASSERT_TRUE(eyes.made());
    ASSERT_TRUE(connect());
    const auto feed = wandFeed();
    ASSERT_NE(feed, nullptr);
    const FrameRecord frame = eyes.frame();
    ASSERT_EQ(plugin().QueueStereoImages(&frame), 0);
    ASSERT_EQ(plugin().QueueStereoImages(&frame), 0);

    Gate gate;
    std::atomic<int> handedBack{0};
    atTestPoints([&](TestPoint point) {
        if (point == TestPoint::HandedBack && ++handedBack == 2) gate.pass();
    });
    const auto callback = plugin().GetSendFrameCallback();
    const std::uint64_t finished = engine->renderEventsFinished();
    engine->issueRenderEvent(callback, 0);
    engine->issueRenderEvent(callback, 0);
    ASSERT_TRUE(gate.waitReached(10s));

    simglasses_unplug(glasses.id());
    PoseRecord pose;
    ASSERT_TRUE(waitFor([&] { return plugin().GetGlassesPose(&pose) == 1; }, 5s));
    EXPECT_TRUE(feed->waitClientShutdown(10s)) << "the headset outlived the export that dropped it";
    gate.open();
    engine->finishRendering();
    EXPECT_EQ(engine->renderEventsFinished(), finished + 2);
}

// Glasses unplugged and plugged in again at once: a render event finds the old
// ones lost and is held right after it has dropped them, while the script
// thread's attempts connect the same pair again. The lost glasses are given
// back before that pair is locked again (a release names the pair, not the
// connection): once the render event has gone on and the next export has run,
// the new connection still holds its lock and frames reach the new glasses.
TEST_F(PluginThreadOrder, GlassesARenderEventDropsAreGivenBackBeforeThePairIsLockedAgain) {
    const EyePair eyes(engine->device(), 151);
    ASSERT_TRUE(eyes.made());
    const FrameRecord frame = eyes.frame();
    ASSERT_TRUE(connect());
    Gate gate;
    atTestPoints([&](TestPoint point) {
        if (point == TestPoint::GlassesDropped) gate.pass();
    });
    simglasses_unplug(glasses.id());
    const auto plugged = plugIn(*service);
    ASSERT_TRUE(plugged);
    service->model().clearReceived();

    const auto callback = plugin().GetSendFrameCallback();
    ASSERT_TRUE(waitFor(
        [&] {
            const std::uint64_t finished = engine->renderEventsFinished();
            if (plugin().QueueStereoImages(&frame) != 0) return false;
            engine->issueRenderEvent(callback, 0);
            return waitFor([&] { return gate.reached() || engine->renderEventsFinished() > finished; }, 10s) &&
                   gate.reached();
        },
        10s, 10ms))
        << "no render event found the glasses lost";

    ASSERT_TRUE(connect()) << "the same pair, connected again while the render event is held";
    gate.open();
    engine->finishRendering();
    expectLockedAgainAfterTheRelease(*plugged, frame, eyes);
}

// A render event finds the glasses lost (unplugged, and plugged in again at
// once) and drops them after an export has given back what was handed back
// before it, but before that export's attempt runs: the attempt gives them back
// first, so the pair it locks again stays locked and takes the frames.
TEST_F(PluginThreadOrder, GlassesDroppedAsAnExportBeginsAreGivenBackBeforeItsAttempt) {
    const EyePair eyes(engine->device(), 161);
    ASSERT_TRUE(eyes.made());
    const FrameRecord frame = eyes.frame();
    ASSERT_TRUE(connect());
    simglasses_unplug(glasses.id());
    const auto plugged = plugIn(*service);
    ASSERT_TRUE(plugged);
    ASSERT_EQ(plugin().QueueStereoImages(&frame), 0) << "a frame for the render event to find them lost with";
    service->model().clearReceived();
    // Past the limit of one attempt a second.
    std::this_thread::sleep_for(1100ms);

    const auto callback = plugin().GetSendFrameCallback();
    std::atomic<bool> armed{true};
    std::atomic<bool> dropped{false};
    atTestPoints([&](TestPoint point) {
        if (point == TestPoint::GlassesDropped) dropped = true;
        if (point != TestPoint::ExportBegins || !armed.exchange(false)) return;
        const std::uint64_t finished = engine->renderEventsFinished();
        engine->issueRenderEvent(callback, 0);
        EXPECT_TRUE(waitFor([&] { return engine->renderEventsFinished() > finished; }, 10s));
    });
    EXPECT_EQ(plugin().RefreshGlassesAvailable(), 0) << "the attempt did not connect the pair again";
    atTestPoints([](TestPoint) {});
    ASSERT_TRUE(dropped) << "the render event did not find the glasses lost";

    expectLockedAgainAfterTheRelease(*plugged, frame, eyes);
}

// A render event issued before the unload runs while the unload takes the
// queued frames out of the ring: it waits while the unload reads the ring (the
// ring has one reader at a time). The unload gives the engine's device back even
// when it fails on the way, as it once did there when a second reader emptied
// the ring under it: here it fails because the test point throws.
TEST_F(PluginThreadOrder, ARenderEventWaitsWhileTheUnloadEmptiesTheRing) {
    service->model().setGlasses({});  // attempts create the client and connect nothing
    ID3D11Device* const device = engine->device();
    const auto references = [&] {
        device->AddRef();
        return device->Release();
    };
    const ULONG before = references();
    const FrameRecord frame = frameOf(0, 0, false);
    ASSERT_EQ(plugin().QueueStereoImages(&frame), 0);
    ASSERT_EQ(references(), before + 1) << "the plug-in holds the engine's device";

    const auto callback = plugin().GetSendFrameCallback();
    const std::uint64_t finished = engine->renderEventsFinished();
    std::atomic<bool> renderWaits{false};
    atTestPoints([&](TestPoint point) {
        if (point == TestPoint::RenderEventWaits) renderWaits = true;
        if (point != TestPoint::UnloadDrainsRing) return;
        // The render event goes as far as it can before the unload goes on.
        engine->issueRenderEvent(callback, 0);
        EXPECT_TRUE(waitFor([&] { return renderWaits || engine->renderEventsFinished() > finished; }, 10s));
        throw std::runtime_error("the unload fails while it empties the ring");
    });
    engine->unload();
    engine->finishRendering();
    EXPECT_TRUE(renderWaits) << "the render event read the ring beside the unload";
    EXPECT_EQ(references(), before) << "the unload kept the engine's device";
}

}  // namespace
