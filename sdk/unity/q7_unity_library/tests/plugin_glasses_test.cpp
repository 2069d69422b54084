// The plug-in as the engine sees it, through the engine harness, against the
// stand-in host service in this process and the simulated glasses: connecting
// (every listed pair reserved, the last one kept), pose and IPD, the wand roles
// driven by the service's wand list and stream, lost glasses, reservations that
// outlive a failed connection, unloading, the engine's Direct3D 11 eye
// textures reaching the glasses from the render thread, and the render thread
// beside the script thread: frames queued before a Shutdown event, glasses lost
// during a frame submission (given back as they are found lost), and both
// threads busy across an unplug; and, under an engine that runs a frame every
// 16 ms, how soon lost glasses are connected again: later and later while they
// take no data, at the usual pace once they take data or after an unplug.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/unity/q7_unity_library/tests/plugin_glasses_fixture.h"
#include "testsupport/windows/thread_count.h"

namespace {

using namespace plugin_testing;

// Both listed pairs are reserved in turn, the first given back again, and the
// second connected; the reservations carry the application's information.
TEST_F(PluginGlasses, EveryListedPairIsReservedAndTheLastOneConnected) {
    service->model().setGlasses({{2, first, "one"}, {2, second, "two"}});
    stand::SettingRecord name;
    name.path = "hmd.params.friendly-name.value." + second;
    name.type = 0x20;
    name.stringValue = "Desk glasses";
    service->model().setSetting(name);
    ASSERT_EQ(plugin().SetApplicationInfo("Game", "com.example.game", "1.2.3"), 0);
    ASSERT_EQ(plugin().SetApplicationInfo("Other", nullptr, "9.9"), 1) << "and changes nothing";

    StderrCapture log;
    ASSERT_TRUE(connect()) << log.text();
    const auto locks = requests(stand::kLock);
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0].glassesId, first);
    EXPECT_EQ(locks[1].glassesId, second);
    for (const auto& lock : locks) {
        EXPECT_EQ(lock.clientByte, 0);
        EXPECT_EQ(lock.clientValue, 0u);
        EXPECT_EQ(lock.displayName, "Game");
        EXPECT_EQ(lock.applicationId, "com.example.game");
        EXPECT_EQ(lock.applicationVersion, "1.2.3");
    }
    const auto releases = requests(stand::kRelease);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].glassesId, first);
    EXPECT_EQ(service->model().locked(), std::set<std::string>{second});
    for (const std::string& line :
         {"Found Headset : " + first, "Found Headset : " + second, "Trying glasses : " + first,
          "Trying glasses : " + second, std::string("Connected headset : Desk glasses")}) {
        EXPECT_EQ(log.count(line + "\n"), 1) << line << "\n" << log.text();
    }

    // Held glasses: attempts succeed at once and ask nothing.
    const std::size_t before = service->model().received().size();
    EXPECT_EQ(plugin().RefreshGlassesAvailable(), 0);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(plugin().RefreshGlassesAvailable(), 0);
    EXPECT_EQ(service->model().received().size(), before);
}

TEST_F(PluginGlasses, PoseAndIpdOfTheConnectedPair) {
    simglasses_setPoseRate(glasses.id(), 200);
    setSetting("hmd.params.ipd.value.", 0x40, 0.0635);
    PoseRecord pose;
    std::memset(&pose, 0xAB, sizeof pose);
    float ipd = -1;
    EXPECT_EQ(plugin().GetGlassesPose(&pose), 1);
    EXPECT_EQ(plugin().GetGlassesIPD(&ipd), 1);
    EXPECT_EQ(pose.timestamp, 0xABABABABABABABABull) << "written only on success";
    EXPECT_EQ(ipd, -1);

    ASSERT_TRUE(connect());
    EXPECT_EQ(plugin().GetGlassesIPD(&ipd), 0);
    EXPECT_EQ(ipd, 0.0635f);
    ASSERT_TRUE(waitFor([&] { return plugin().GetGlassesPose(&pose) == 0 && pose.timestamp != 0; }, 5s));
    EXPECT_TRUE(pose.gameboardType == 1 || pose.gameboardType == 2) << pose.gameboardType;
    const float* q = pose.rotation;
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-3f);
    EXPECT_EQ(plugin().GetGlassesPose(nullptr), 1);
    EXPECT_EQ(plugin().GetGlassesIPD(nullptr), 1);
}

// The wand roles through the exports: availability, a scan, each wand's newest
// report, a swap, and a wand that goes.
TEST_F(PluginGlasses, WandRolesFollowTheServicesWands) {
    service->model().setWands(first, {1, 2});
    bool available = true;
    EXPECT_EQ(plugin().GetWandAvailability(&available, 0), 1) << "no wand roles before connecting";
    EXPECT_TRUE(available) << "left untouched";
    EXPECT_EQ(plugin().ScanForWands(), 1);
    EXPECT_EQ(plugin().SwapWandHandedness(), 1);

    ASSERT_TRUE(connect());
    const auto feed = wandFeed();
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(plugin().GetWandAvailability(&available, 0), 0);
    EXPECT_FALSE(available) << "before a scan";
    WandState state;
    EXPECT_EQ(plugin().GetControllerState(0, &state), 1);

    EXPECT_EQ(plugin().ScanForWands(), 0);
    for (int role : {0, 1, 2, -1}) {
        available = false;
        EXPECT_EQ(plugin().GetWandAvailability(&available, role), 0) << role;
        EXPECT_TRUE(available) << role;
    }

    // Wand 1 (primary) reports; wand 2 (secondary) has not.
    stand::WandScript script;
    stand::WandState report;
    report.wandId = 1;
    report.flags = stand::kWandBatteryValid | stand::kWandButtonsValid;
    report.battery = 93;
    report.buttons = 0x81;
    feed->push(script.message(report));
    ASSERT_TRUE(waitFor([&] { return plugin().GetControllerState(0, &state) == 0 && state.bytes[16] == 93; }, 5s));
    const std::uint8_t expected[8] = {1, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(state.bytes[1], 1) << "battery valid";
    EXPECT_EQ(state.bytes[2], 1) << "buttons valid";
    EXPECT_EQ(std::memcmp(state.bytes + 17, expected, sizeof expected), 0);
    const WandState primaryState = state;

    const WandState zeros{};
    for (int role : {1, 2}) {
        std::memset(&state, 0xAB, sizeof state);
        EXPECT_EQ(plugin().GetControllerState(role, &state), 0) << role;
        EXPECT_EQ(std::memcmp(&state, &zeros, sizeof state), 0) << "connected, no report: zeros";
    }

    EXPECT_EQ(plugin().SwapWandHandedness(), 0);
    EXPECT_EQ(plugin().GetControllerState(1, &state), 0);
    EXPECT_EQ(std::memcmp(&state, &primaryState, sizeof state), 0) << "wand 1 is the secondary wand now";
    EXPECT_EQ(plugin().GetControllerState(0, &state), 0);
    EXPECT_EQ(std::memcmp(&state, &zeros, sizeof state), 0);

    // Wand 1 goes: its role stays filled but is not available.
    feed->push(script.disconnect(1));
    ASSERT_TRUE(waitFor([&] { return plugin().GetWandAvailability(&available, 1) == 0 && !available; }, 5s));
    EXPECT_EQ(plugin().GetControllerState(1, &state), 1);
    EXPECT_EQ(plugin().ScanForWands(), 0);
    EXPECT_EQ(plugin().GetWandAvailability(&available, 1), 0);
    EXPECT_FALSE(available) << "both roles are filled: a scan changes neither";
    EXPECT_EQ(plugin().GetControllerState(0, nullptr), 1);
    EXPECT_EQ(plugin().GetWandAvailability(nullptr, 0), 1);
}

// Glasses whose link breaks: the pose reads 5, which drops the glasses and the
// wand roles, and the next attempt starts again from the list.
TEST_F(PluginGlasses, LostGlassesAreDroppedAndTheNextAttemptListsAgain) {
    service->model().setWands(first, {1});
    ASSERT_TRUE(connect());
    ASSERT_EQ(plugin().ScanForWands(), 0);
    service->model().clearReceived();

    simglasses_unplug(glasses.id());
    PoseRecord pose;
    ASSERT_TRUE(waitFor([&] { return plugin().GetGlassesPose(&pose) == 1; }, 5s));
    bool available = false;
    EXPECT_EQ(plugin().GetWandAvailability(&available, 0), 1) << "the wand roles went with the glasses";
    EXPECT_EQ(plugin().GetGlassesPose(&pose), 1);
    EXPECT_EQ(received(stand::kRelease), 1u) << "the lost glasses were given back";
    EXPECT_TRUE(attemptUntil(stand::kListGlasses, 1));
}

// A pair whose connection is refused as not yet possible stays reserved: the
// next attempt only connects it.
TEST_F(PluginGlasses, AReservedPairIsConnectedLaterWithoutListingAgain) {
    service->model().setLockStatus(13);  // reserved, but no device yet
    StderrCapture log;
    ASSERT_TRUE(attemptUntil(stand::kLock, 2));
    EXPECT_EQ(service->model().locked(), std::set<std::string>{first});
    service->model().clearReceived();
    service->model().setLockStatus(0);
    ASSERT_TRUE(connect());
    EXPECT_EQ(received(stand::kListGlasses), 0u);
    EXPECT_EQ(received(stand::kLock), 1u) << "the connection's own lock";
    EXPECT_FALSE(log.contains("Failed")) << log.text();
    EXPECT_FALSE(log.contains("error trying to connect")) << log.text();
}

// The Shutdown event gives back a pair that is reserved but not connected and
// forgets it: the service no longer holds it for the plug-in, and the next
// attempt lists again, under the default application information.
TEST_F(PluginGlasses, ShutdownGivesBackAReservedPair) {
    ASSERT_EQ(plugin().SetApplicationInfo("Game", "com.example.game", "1.2.3"), 0);
    service->model().setLockStatus(13);
    ASSERT_TRUE(attemptUntil(stand::kLock, 2));
    ASSERT_EQ(received(stand::kRelease), 0u);
    service->model().clearReceived();

    engine->fireDeviceEvent(standins::unity::Shutdown);
    const auto releases = requests(stand::kRelease);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].glassesId, first);
    EXPECT_TRUE(service->model().locked().empty());

    service->model().setLockStatus(0);
    ASSERT_TRUE(connect());
    EXPECT_GE(received(stand::kListGlasses), 1u);
    const auto locks = requests(stand::kLock);
    ASSERT_FALSE(locks.empty());
    for (const auto& lock : locks) {
        EXPECT_EQ(lock.displayName, "Unity Application");
        EXPECT_EQ(lock.applicationVersion, "<unknown version>");
        EXPECT_NE(lock.applicationId, "com.example.game");
    }
}

// A script that restarts the flat API under the plug-in leaves it a reservation
// the library no longer knows: the connection fails once with 6, the reservation
// is forgotten and the next attempt lists and connects again.
TEST_F(PluginGlasses, AReservationTheLibraryForgotIsDropped) {
    service->model().setLockStatus(13);
    ASSERT_TRUE(attemptUntil(stand::kLock, 2));
    const auto shutdown = engine->exported<int (*)()>("q7_shutdown");
    const auto startup = engine->exported<int (*)(int)>("q7_startup");
    ASSERT_EQ(shutdown(), 0);
    ASSERT_EQ(startup(2), 0);
    service->model().clearReceived();
    service->model().setLockStatus(0);

    StderrCapture log;
    ASSERT_TRUE(connect());
    EXPECT_EQ(log.count("Failed to connect headset: Target not found\n"), 1) << log.text();
    EXPECT_GE(received(stand::kListGlasses), 1u);
}

// Unloading, after the Shutdown event or without one, gives back the glasses
// and ends every thread the plug-in started.
TEST_F(PluginGlasses, UnloadGivesBackTheGlassesAndEndsEveryThread) {
    service->model().setWands(first, {1});
    for (const bool shutdownFirst : {true, false}) {
        SCOPED_TRACE(shutdownFirst ? "after Shutdown" : "without Shutdown");
        const int before = testsupport::threadCount();
        ASSERT_TRUE(connect());
        ASSERT_EQ(plugin().ScanForWands(), 0);
        EXPECT_GT(testsupport::threadCount(), before);
        service->model().clearReceived();

        if (shutdownFirst) engine->fireDeviceEvent(standins::unity::Shutdown);
        engine->unload();
        EXPECT_EQ(received(stand::kRelease), 1u);
        EXPECT_TRUE(service->model().locked().empty());
        EXPECT_TRUE(waitFor([&] { return testsupport::threadCount() <= before; }, 5s, 10ms))
            << testsupport::threadCount() << " threads, " << before << " before";
        ASSERT_TRUE(engine->load(pluginPath()));
    }
}

// ---- Connection attempts that fail on the way ----------------------------

// The plug-in's own lines, in order: its reports (by their source file) as
// "message: text", and its information lines about glasses.
std::vector<std::string> pluginLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto source = line.find("sdk/unity/q7_unity_library/unity_plugin.cpp:");
        if (line.rfind('[', 0) == 0 && source != std::string::npos) {
            out.push_back(line.substr(line.find("] ", source) + 2));
        } else if (line.rfind("Found Headset : ", 0) == 0 || line.rfind("Trying glasses : ", 0) == 0 ||
                   line.rfind("Connected headset : ", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

class PluginConnectFailures : public PluginGlasses {
protected:
    // What RefreshGlassesAvailable answers to the next attempt that reaches the
    // service, which always lists first: attempts turned away by the rate limit,
    // or made while the client's link is still coming up, ask nothing.
    int nextAttempt() {
        const std::size_t before = received(stand::kListGlasses);
        int answer = -1;
        const bool listed = waitFor(
            [&] {
                answer = plugin().RefreshGlassesAvailable();
                return received(stand::kListGlasses) > before;
            },
            10s, 20ms);
        EXPECT_TRUE(listed) << "no attempt reached the service";
        return answer;
    }
    std::vector<std::string> lockedIds() const {
        std::vector<std::string> ids;
        for (const auto& lock : requests(stand::kLock)) ids.push_back(lock.glassesId);
        return ids;
    }
};

// One attempt a case, each starting from the list: a failed attempt keeps
// nothing but the client, and the graphics Shutdown event drops the glasses a
// successful one connected. The first pair has a friendly name, the second none.
TEST_F(PluginConnectFailures, EachFailureIsReportedAndTheAttemptGoesAsFarAsItCan) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int answer;
        Lines lines;
        Lines locks;
        std::set<std::string> held;
    };
    const Case cases[] = {
        {"the list fails",
         [&] { service->model().pushFault(stand::Fault::error(0x20)); },
         1,
         {"Failed to list headsets: I/O failure", "error trying to connect to glasses: I/O failure"},
         {},
         {}},
        {"no glasses listed", [&] { service->model().setGlasses({}); }, 1, {}, {}, {}},
        {"the first of two reservations refused, the second connected",
         [&] {
             service->model().setGlasses({{2, second, "two"}, {2, first, "one"}});
             service->model().pushFault(stand::Fault::slow(0ms));  // the list, answered
             service->model().pushFault(
                 stand::Fault::rawReply(stand::message(stand::kLock, stand::encodeLockResult(3, second, 0))));
         },
         0,
         {"Found Headset : " + second, "Found Headset : " + first, "Trying glasses : " + second,
          "Failed to connect to headset " + second + ": Unavailable", "Trying glasses : " + first,
          "Connected headset : stand-in glasses"},
         {second, first},
         {first}},
        {"no reservation succeeds",
         [&] {
             service->model().setGlasses({{2, first, "one"}, {2, second, "two"}});
             service->model().setLockStatus(3);
         },
         1,
         {"Found Headset : " + first, "Found Headset : " + second, "Trying glasses : " + first,
          "Failed to connect to headset " + first + ": Unavailable", "Trying glasses : " + second,
          "Failed to connect to headset " + second + ": Unavailable", "Failed to connect to any glasses.",
          "error trying to connect to glasses: an internal error occurred"},
         {first, second},
         {}},
        {"the friendly name unknown to the service",
         [&] { service->model().setGlasses({{2, second, "two"}}); },
         0,
         {"Found Headset : " + second, "Trying glasses : " + second,
          "Failed to get friendly name during connect: Setting unknown"},
         {second},
         {second}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service->model().setLockStatus(0);
        c.arrange();
        service->model().clearReceived();
        StderrCapture log;
        EXPECT_EQ(nextAttempt(), c.answer);
        EXPECT_EQ(pluginLines(log.text()), c.lines) << log.text();
        EXPECT_EQ(lockedIds(), c.locks);
        EXPECT_EQ(service->model().locked(), c.held);
        EXPECT_EQ(received(stand::kRelease), 0u) << "nothing was reserved to give back";
        EXPECT_EQ(service->model().pendingFaults(), 0u);
        // Held glasses answer every later attempt at once.
        EXPECT_EQ(plugin().RefreshGlassesAvailable(), c.answer == 0 ? 0 : 1);
        if (c.answer == 0) engine->fireDeviceEvent(standins::unity::Shutdown);
    }
}

// ---- Frames ---------------------------------------------------------------

// Queued frames connect the glasses; from then on each render event sends the
// oldest one, packed on the render thread from the engine's textures, as three
// plane packets laid out as the reference packs them. A send that finds the
// glasses lost drops them.
TEST_F(PluginGlasses, QueuedFramesReachTheGlassesFromTheRenderThread) {
    const testsupport::RgbaImage images[3] = {testsupport::patternImage(kWidth, kHeight, 81),
                                              testsupport::patternImage(kWidth, kHeight, 82),
                                              testsupport::patternImage(kWidth, kHeight, 83)};
    hmd::client::d3d::ComRef<ID3D11Texture2D> textures[3];
    for (int i = 0; i < 3; ++i) {
        textures[i] = testsupport::uploadTexture(engine->device(), images[i]);
        ASSERT_TRUE(textures[i]);
    }
    const auto texture = [&](int i) { return reinterpret_cast<std::uint64_t>(textures[i].get()); };
    const auto queue = plugin().QueueStereoImages;

    // Until the glasses are connected, render events consume frames unsent.
    const FrameRecord firstFrame = frameOf(texture(0), texture(1), false);
    PoseRecord pose;
    ASSERT_TRUE(waitFor(
        [&] {
            EXPECT_EQ(queue(&firstFrame), 0);
            render();
            return plugin().GetGlassesPose(&pose) == 0;
        },
        10s, 20ms));
    ASSERT_TRUE(hmd::client::testing::waitForWrites(glasses, 3)) << "the frame queued by the connecting attempt";

    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const bool upsideDown = n == 1;
        const FrameRecord frame = frameOf(texture(n + 1), texture(n), upsideDown);
        hmd::client::testing::expectFrameArrives(
            glasses,
            [&] {
                const bool queued = queue(&frame) == 0;
                render();
                return queued;
            },
            images[n + 1], images[n], kWidth, kHeight, upsideDown);
    }

    // Lost glasses: the send fails, the glasses are dropped, the next export
    // (whichever it is: here one that leaves the wand roles, which keep the
    // headset) gives them back, and the next attempt lists again.
    simglasses_unplug(glasses.id());
    service->model().clearReceived();
    StderrCapture log;
    ASSERT_TRUE(waitFor(
        [&] {
            const FrameRecord frame = frameOf(texture(0), texture(1), false);
            static_cast<void>(queue(&frame));
            render();
            return log.contains("error sending frame: Device lost\n");
        },
        5s, 10ms))
        << log.text();
    EXPECT_EQ(received(stand::kRelease), 0u) << "the render thread gives nothing back";
    bool available = true;
    EXPECT_EQ(plugin().GetWandAvailability(&available, 0), 0);
    EXPECT_EQ(received(stand::kRelease), 1u);
    EXPECT_TRUE(service->model().locked().empty());
    EXPECT_TRUE(attemptUntil(stand::kListGlasses, 1));
}

// ---- The script thread and the render thread at once ----------------------

// Frames queued before a graphics Shutdown event name the textures of the
// device that went away: none of them is sent, not even when render events
// resume only after the next start-up has connected the glasses again.
TEST_F(PluginGlasses, FramesQueuedBeforeAShutdownAreNeverSent) {
    const EyePair before(engine->device(), 91);
    const EyePair after(engine->device(), 95);
    ASSERT_TRUE(before.made() && after.made());
    ASSERT_TRUE(connect());
    const FrameRecord stale = before.frame();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(plugin().QueueStereoImages(&stale), 0);

    engine->fireDeviceEvent(standins::unity::Shutdown);
    engine->fireDeviceEvent(standins::unity::Initialize);
    ASSERT_TRUE(connect());
    const FrameRecord fresh = after.frame();
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        expectQueuedFrameArrives(glasses, fresh, after.left, after.right);
    }
}

// Glasses that stay plugged in but take no more data, and whose pose reader
// then ends too, while the render thread waits inside a frame submission for
// them: the script thread finds them lost (GetGlassesPose) and drops them. It
// gives them back as it does, which ends the submission: left to their headset,
// whose last reference the render thread holds, the release would wait for the
// render event, and the render event for the release.
class PluginGlassesLostDuringASend : public PluginGlasses {
protected:
    // What each step after the loss may take at most: a frame's time or two,
    // far below any wait for glasses that take no data.
    static constexpr auto kPrompt = 500ms;

    // Leaves the render thread inside its fourth submission, which waits for a
    // slot of the frame sender (the glasses take no data: the sender's write of
    // the first frame waits, the next two fill the other slots), and the glasses
    // found lost by the script thread after one read of their pose reader failed.
    void loseTheGlassesDuringASend() {
        // Poses flow, so that the reader reads again and meets the failure.
        simglasses_setPoseRate(glasses.id(), 20);
        if (!eyes) {
            ASSERT_TRUE(eyes.emplace(engine->device(), 111).made());
        }
        ASSERT_TRUE(connect());
        feed = wandFeed();
        ASSERT_NE(feed, nullptr);
        ASSERT_NO_FATAL_FAILURE(holdTheRenderThreadInASubmission(eyes->frame()));
        service->model().clearReceived();

        simglasses_failNext(glasses.id(), "WinUsb_ReadPipe", ERROR_GEN_FAILURE, 1);
        PoseRecord pose;
        ASSERT_TRUE(waitFor([&] { return plugin().GetGlassesPose(&pose) == 1; }, 5s));
        EXPECT_EQ(received(stand::kRelease), 1u) << "given back as soon as found lost";
        EXPECT_TRUE(service->model().locked().empty());
    }

    std::optional<EyePair> eyes;
    // The wand stream of the lost glasses' headset: it is shut down when the
    // headset goes.
    std::shared_ptr<stand::StreamFeed> feed;
};

// Whatever comes next returns at once: the render event itself, the Shutdown
// event (on the script thread, as the harness fires it, or on the render thread
// after the render event, as the engine issues it) or the unload. The headset
// goes on the script thread, by the next export or by the reset; nothing is
// given back a second time; and once the glasses take data again the plug-in
// connects them again.
TEST_F(PluginGlassesLostDuringASend, WhateverComesNextReturnsAtOnce) {
    struct Case {
        const char* what;
        std::function<void()> next;
        std::function<void()> restart;
    };
    const auto initialize = [&] { engine->fireDeviceEvent(standins::unity::Initialize); };
    const Case cases[] = {
        {"the render event, then the next export",
         [&] {
             engine->finishRendering();
             EXPECT_FALSE(feed->clientShutDown()) << "the render thread left the headset to the script thread";
             PoseRecord pose;
             EXPECT_EQ(plugin().GetGlassesPose(&pose), 1);
         },
         [] {}},
        {"the Shutdown event", [&] { engine->fireDeviceEvent(standins::unity::Shutdown); }, initialize},
        {"the Shutdown event on the render thread",
         [&] {
             engine->issueDeviceEvent(standins::unity::Shutdown);
             engine->finishRendering();
         },
         initialize},
        {"the unload", [&] { engine->unload(); }, [&] { ASSERT_TRUE(engine->load(pluginPath())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(loseTheGlassesDuringASend());
        const auto took = timedUnderWatchdog(c.next);
        EXPECT_LT(took, kPrompt) << took.count() << " ms";
        engine->finishRendering();
        EXPECT_TRUE(feed->waitClientShutdown(10s)) << "the headset is gone";
        EXPECT_EQ(received(stand::kRelease), 1u);
        EXPECT_TRUE(service->model().locked().empty());

        simglasses_holdWrites(glasses.id(), 0);
        ASSERT_NO_FATAL_FAILURE(c.restart());
        ASSERT_TRUE(connect());
        expectQueuedFrameArrives(glasses, eyes->frame(), eyes->left, eyes->right);
    }
}

// New glasses plugged in at once where the lost ones were: the next attempt
// locks the same pair again while the old render event still runs or has only
// just ended. The new connection keeps its lock once that render event has
// ended and the old headset has gone: the old pair was given back when it was
// found lost, not by its headset at the end (a release names the pair, and would
// take the new connection's lock away).
TEST_F(PluginGlassesLostDuringASend, ANewConnectionKeepsItsLockOnceTheOldRenderEventHasEnded) {
    ASSERT_NO_FATAL_FAILURE(loseTheGlassesDuringASend());
    const auto plugged = plugIn(*service);
    ASSERT_TRUE(plugged);
    StderrCapture log;
    ASSERT_TRUE(connect());
    EXPECT_EQ(service->model().locked(), std::set<std::string>{first});

    // The old glasses take data again: a submission still waiting for them ends.
    simglasses_holdWrites(glasses.id(), 0);
    engine->finishRendering();
    PoseRecord pose;
    EXPECT_EQ(plugin().GetGlassesPose(&pose), 0) << "the new glasses";
    EXPECT_TRUE(feed->waitClientShutdown(10s)) << "the old headset is gone";
    EXPECT_EQ(service->model().locked(), std::set<std::string>{first});
    EXPECT_EQ(received(stand::kRelease), 1u);
    EXPECT_FALSE(log.contains("Failed to disconnect headset")) << log.text();
    expectQueuedFrameArrives(*plugged, eyes->frame(), eyes->left, eyes->right);
}

// Glasses that take data slowly, each packet within the write bound but a
// frame in 2.7 s, hold the render thread in its fourth submission, waiting for
// a slot of the frame sender: the Shutdown event, which waits for the render
// event under way, ends it by giving the glasses back first (their frame under
// way is abandoned), and the plug-in connects them again.
TEST_F(PluginGlasses, AShutdownEndsARenderEventTheGlassesHold) {
    const EyePair eyes(engine->device(), 131);
    ASSERT_TRUE(eyes.made());
    const FrameRecord frame = eyes.frame();
    ASSERT_TRUE(connect());
    // The packets of the frame the render thread waits for follow those of the one it sends first.
    const auto waitedFor = glasses.stats().writes + 3;
    ASSERT_NO_FATAL_FAILURE(holdTheRenderThreadInASubmission(frame, Stall::TakeDataSlowly));
    const std::uint64_t finished = engine->renderEventsFinished();
    service->model().clearReceived();

    const auto took = timedUnderWatchdog([&] { engine->fireDeviceEvent(standins::unity::Shutdown); });
    const auto written = glasses.stats().writes - waitedFor;
    simglasses_setLinkSpeed(glasses.id(), 0);
    engine->finishRendering();

    EXPECT_LT(written, 3u) << "the Shutdown waited until the sender had written the frame the render thread waited for";
    EXPECT_LT(took, 2s) << took.count() << " ms";
    EXPECT_EQ(engine->renderEventsFinished(), finished + 1);
    EXPECT_EQ(received(stand::kRelease), 1u);
    EXPECT_TRUE(service->model().locked().empty());

    engine->fireDeviceEvent(standins::unity::Initialize);
    ASSERT_TRUE(connect());
    expectQueuedFrameArrives(glasses, frame, eyes.left, eyes.right);
}

// The engine's two threads at once, across an unplug and a re-plug: a script
// thread queues frames, reads pose, IPD and wand state and scans for wands
// while render events run one after the other; nothing crashes or hangs, and the
// plug-in connects the glasses again.
TEST_F(PluginGlasses, ScriptAndRenderThreadsAtOnceAcrossAnUnplug) {
    service->model().setWands(first, {1, 2});
    setSetting("hmd.params.ipd.value.", 0x40, 0.0635);
    simglasses_setPoseRate(glasses.id(), 200);
    const EyePair eyes(engine->device(), 121);
    ASSERT_TRUE(eyes.made());
    const FrameRecord frame = eyes.frame();
    const auto callback = plugin().GetSendFrameCallback();

    std::atomic<bool> stop{false};
    std::atomic<int> posesRead{0};
    std::atomic<int> posesMissed{0};
    std::thread script([&] {
        for (int n = 0; !stop; ++n) {
            static_cast<void>(plugin().QueueStereoImages(&frame));
            PoseRecord pose;
            ++(plugin().GetGlassesPose(&pose) == 0 ? posesRead : posesMissed);
            float ipd;
            static_cast<void>(plugin().GetGlassesIPD(&ipd));
            WandState state;
            bool available;
            static_cast<void>(plugin().GetControllerState(n % 2, &state));
            static_cast<void>(plugin().GetWandAvailability(&available, n % 2));
            static_cast<void>(plugin().ScanForWands());
            if (n % 16 == 0) static_cast<void>(plugin().SwapWandHandedness());
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread renderer([&] {
        while (!stop) {
            engine->issueRenderEvent(callback, 0);
            engine->finishRendering();
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& a;
        std::thread& b;
        ~Join() {
            stop = true;
            a.join();
            b.join();
        }
    } join{stop, script, renderer};

    // Both threads busy with the glasses for a while: poses read and frames sent.
    const auto framesFlow = [&](const standins::SimulatedGlasses& to) {
        posesRead = 0;
        const std::uint64_t writes = to.stats().writes;
        return waitFor([&] { return posesRead >= 30 && to.stats().writes >= writes + 3 * 20; }, 20s);
    };
    ASSERT_TRUE(framesFlow(glasses));

    simglasses_unplug(glasses.id());
    posesMissed = 0;
    ASSERT_TRUE(waitFor([&] { return posesMissed > 0; }, 5s));
    const auto plugged = plugIn(*service);
    ASSERT_TRUE(plugged);
    EXPECT_TRUE(framesFlow(*plugged)) << "connected again";
}

// ---- Connecting again after a loss ---------------------------------------

// An engine that runs a frame every 16 ms, as games do: it queues a frame, reads
// the pose and issues a render event that sends the frame, and waits for that
// render event before it goes on. The frames are small, so that they pack in a
// few milliseconds: a render event takes long only while it waits for the
// glasses.
class PluginEngineFrames : public PluginGlasses {
protected:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    // A render event that took this long waited for the glasses; the others
    // take a few milliseconds.
    static constexpr auto kWaitedForTheGlasses = 100ms;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PluginGlasses::SetUp());
        ASSERT_TRUE(eyes.emplace(engine->device(), 161).made());
        frame = eyes->frame();
        frame.width = 64;
        frame.height = 16;
    }

    struct Run {
        Seconds took{};
        Seconds rendering{};  // of which the render events
        Seconds waiting{};    // of which those that waited for the glasses
        int frames = 0;
    };
    // Engine frames until `done` holds after one, or `limit` has passed. A frame
    // that ends late is followed at once by the next, not by a burst.
    Run runFrames(std::chrono::milliseconds limit, const std::function<bool()>& done, bool readPose = true) {
        Run run;
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < limit) {
            static_cast<void>(plugin().QueueStereoImages(&frame));
            if (readPose) {
                PoseRecord pose;
                static_cast<void>(plugin().GetGlassesPose(&pose));
            }
            const auto issued = Clock::now();
            render();
            const auto rendered = Clock::now() - issued;
            run.rendering += rendered;
            if (rendered >= kWaitedForTheGlasses) run.waiting += rendered;
            ++run.frames;
            if (done()) break;
            next = std::max(next + 16ms, Clock::now());
            std::this_thread::sleep_until(next);
        }
        run.took = Clock::now() - start;
        return run;
    }

    std::optional<EyePair> eyes;
    FrameRecord frame{};
};

// Glasses that stay plugged in but take no data: each connection to them ends
// with a render event that waits out the glasses' write bound. Attempts to
// connect them again back off, so that such render events take less than half
// of the engine's time; once the glasses take data again, frames reach them
// within 10 s, and attempts are back at their usual pace: glasses that stop
// taking data again are connected again a second after they are given back.
TEST_F(PluginEngineFrames, GlassesThatTakeNoDataAreConnectedAgainLessAndLessOften) {
    ASSERT_TRUE(connect());
    simglasses_holdWrites(glasses.id(), 1);
    const Run stalled = runFrames(12s, [] { return false; });
    std::printf(
        "glasses taking no data: render events that waited for them took %.2f s of %.2f s (all render events "
        "%.2f s; %d engine frames; %zu locks)\n",
        stalled.waiting.count(), stalled.took.count(), stalled.rendering.count(), stalled.frames,
        received(stand::kLock));
    EXPECT_LT(stalled.waiting / stalled.took, 0.5);

    simglasses_holdWrites(glasses.id(), 0);
    const auto writes = glasses.stats().writes;
    const Run recovered = runFrames(20s, [&] { return glasses.stats().writes >= writes + 3 * 5; });
    std::printf("taking data again: five frames reached the glasses after %.2f s\n", recovered.took.count());
    ASSERT_GE(glasses.stats().writes, writes + 3 * 5);
    EXPECT_LT(recovered.took, 10s);

    service->model().clearReceived();
    simglasses_holdWrites(glasses.id(), 1);
    std::optional<Clock::time_point> givenBack;
    Seconds untilLocked{};
    const Run again = runFrames(20s, [&] {
        if (!givenBack && received(stand::kRelease) > 0) givenBack = Clock::now();
        if (givenBack && received(stand::kLock) > 0) untilLocked = Clock::now() - *givenBack;
        return untilLocked > Seconds{};
    });
    simglasses_holdWrites(glasses.id(), 0);
    ASSERT_TRUE(givenBack) << "still connected after " << again.took.count() << " s";
    ASSERT_GT(untilLocked, Seconds{}) << "not locked again";
    std::printf("taking no data again: locked again %.2f s after being given back\n", untilLocked.count());
    EXPECT_LT(untilLocked, 2500ms);
}

// Pairs unplugged and plugged in again, one after the other, each found lost by
// a render event that did not wait for it: each is connected again at the
// usual pace, an attempt at most a second after the last (were the losses taken
// for glasses that took no data, the third pair would wait 4 s).
TEST_F(PluginEngineFrames, ARePluggedPairComesBackAtTheUsualPace) {
    ASSERT_TRUE(connect());
    std::vector<std::unique_ptr<standins::SimulatedGlasses>> pairs;
    int unplugged = glasses.id();
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        simglasses_unplug(unplugged);
        pairs.push_back(plugIn(*service));
        ASSERT_NE(pairs.back(), nullptr);
        const standins::SimulatedGlasses& plugged = *pairs.back();
        const Run back = runFrames(10s, [&] { return plugged.stats().writes >= 3; }, false);
        ASSERT_GE(plugged.stats().writes, 3u);
        EXPECT_LT(back.took, 3500ms) << back.took.count() << " s";
        unplugged = plugged.id();
    }
}

}  // namespace
