// The plug-in's binding revision and its wand manager against the stand-in host
// service in this process and the simulated glasses: the IPD, the wand list
// (asked of the service when stale, kept up to date by the wand stream
// otherwise), the wand queries, and the scan and swap of the wand roles.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hmd/client/wand_manager.h"
#include "sdk/unity/q7_unity_library/client.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_for.h"
#include "testsupport/windows/glasses_service.h"

namespace {

using namespace std::chrono_literals;
namespace stand = standins::host_service;
using hmd::client::WandManager;
using testsupport::waitFor;
using vantrel::Client;

class PluginBinding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(glasses.created());
        static int serial = 0;
        id = "plugin-binding-" + std::to_string(++serial);
        ASSERT_NO_FATAL_FAILURE(startService());

        auto created = Client::create("com.example.game", "1.2.3", Q7_GRAPHICS_API_NONE);
        ASSERT_TRUE(created) << created.error().message();
        client = std::move(created).value();
        ASSERT_TRUE(waitFor([&] { return client->listHeadsets().ok(); }, 5s, 10ms));
        auto reserved = client->reserveHeadset(id, "Game");
        ASSERT_TRUE(reserved) << reserved.error().message();
        vantrel::GlassesHandle handle = std::move(*reserved);
        auto connected = client->connectHeadset(handle, nullptr);
        ASSERT_TRUE(connected) << connected.error().message();
        headset = std::move(*connected);
        for (const auto& stream : service->streams()) feed = stream.feed;
        ASSERT_NE(feed, nullptr);
        service->model().clearReceived();
    }
    void TearDown() override {
        headset.reset();
        client.reset();
        service.reset();
    }

    // The service, knowing the test's glasses and the wands given; again after
    // the test stopped it, a restarted service with none of the old one's state.
    void startService(std::optional<std::vector<std::uint8_t>> wands = std::nullopt) {
        auto started = testsupport::startGlassesService(id, glasses, std::move(wands));
        ASSERT_TRUE(started) << started.error().message();
        service = std::move(started).value();
    }

    std::size_t received(std::uint16_t requestId) const { return service->model().receivedCount(requestId); }

    // The wand ids the headset lists.
    std::vector<int> listed() {
        auto wands = headset->listWands();
        EXPECT_TRUE(wands) << wands.error().message();
        std::vector<int> ids;
        if (wands) {
            for (const auto& wand : *wands) ids.push_back(wand.id);
        }
        return ids;
    }

    // Brings the headset's wands to exactly these, through the wand stream's
    // connect and disconnect messages.
    void connectOnly(const std::set<int>& wanted) {
        const auto now = listed();
        for (int wand : now) {
            if (!wanted.count(wand)) feed->push(script.disconnect(static_cast<std::uint8_t>(wand)));
        }
        for (int wand : wanted) feed->push(script.connect(static_cast<std::uint8_t>(wand)));
        const std::vector<int> expected(wanted.begin(), wanted.end());
        ASSERT_TRUE(waitFor([&] { return listed() == expected; }, 5s));
    }

    standins::SimulatedGlasses glasses;
    std::unique_ptr<stand::HostService> service;
    std::string id;
    std::unique_ptr<Client> client;
    std::shared_ptr<Client::Headset> headset;
    std::shared_ptr<stand::StreamFeed> feed;
    stand::WandScript script;
};

int roleId(const std::optional<WandManager::Wand>& role) { return role ? role->id : -1; }

TEST_F(PluginBinding, IpdIsTheFloatSetting) {
    stand::SettingRecord ipd;
    ipd.path = "hmd.params.ipd.value." + id;
    ipd.type = 0x40;
    ipd.floatValue = 0.0635;
    service->model().setSetting(ipd);
    auto value = headset->getIpd();
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, 0.0635);
}

// The list is asked of the service once, while the headset is new; from then on
// the wand stream keeps it, until lost messages make it stale again.
TEST_F(PluginBinding, TheServiceIsAskedForTheListOnlyWhenItIsStale) {
    service->model().setWands(id, {3, 1});
    EXPECT_EQ(listed(), (std::vector<int>{1, 3}));
    EXPECT_EQ(received(stand::kListWands), 1u);
    service->model().setWands(id, {});
    EXPECT_EQ(listed(), (std::vector<int>{1, 3}));
    EXPECT_EQ(received(stand::kListWands), 1u);

    feed->push(script.connect(2));
    ASSERT_TRUE(waitFor([&] { return listed() == std::vector<int>{1, 2, 3}; }, 5s));
    feed->push(script.disconnect(1));
    ASSERT_TRUE(waitFor([&] { return listed() == std::vector<int>{2, 3}; }, 5s));
    EXPECT_EQ(received(stand::kListWands), 1u);

    // Lost messages: the next list is the service's again.
    service->model().setWands(id, {4});
    script.skip(3);
    feed->push(script.connect(2));
    ASSERT_TRUE(waitFor([&] { return listed() == std::vector<int>{4}; }, 5s));
    EXPECT_EQ(received(stand::kListWands), 2u);
}

// The list's first buffer has room for 4 ids: a longer list is asked for again
// with room for 8, and only the ids the service counted are taken.
TEST_F(PluginBinding, AListLongerThanTheFirstBufferIsAskedForAgain) {
    service->model().setWands(id, {2});
    ASSERT_EQ(listed(), std::vector<int>{2}) << "the new headset's list, which fits the first buffer";
    struct Case {
        std::vector<std::uint8_t> service;
        std::vector<int> listed;
    };
    const Case cases[] = {
        {{9, 3, 7, 1, 5}, {1, 3, 5, 7, 9}},
        {{8, 2, 7, 3, 6, 4, 5, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.listed));
        service->model().setWands(id, c.service);
        service->model().clearReceived();
        const auto refreshed = headset->refreshWandList();
        ASSERT_TRUE(refreshed) << refreshed.error().message();
        EXPECT_EQ(received(stand::kListWands), 2u) << "room for 4 ids, then for 8";
        EXPECT_EQ(listed(), c.listed);
    }
}

TEST_F(PluginBinding, WandQueries) {
    service->model().setWands(id, {1, 2});
    auto wands = headset->listWands();
    ASSERT_TRUE(wands);
    ASSERT_EQ(wands->size(), 2u);
    const Client::Wand one = (*wands)[0];
    const Client::Wand two = (*wands)[1];
    EXPECT_TRUE(one == one);
    EXPECT_FALSE(one == two);
    EXPECT_TRUE(one == Client::Wand(headset, 1));
    EXPECT_FALSE(one == Client::Wand({}, 1)) << "another headset";

    const Q7_WandReport zeros{};
    EXPECT_TRUE(one.isConnected());
    const Q7_WandReport before = one.getState();
    EXPECT_EQ(std::memcmp(&zeros, &before, sizeof zeros), 0) << "connected, no report yet";

    stand::WandState state;
    state.wandId = 1;
    state.flags = stand::kWandBatteryValid | stand::kWandAnalogValid;
    state.battery = 77;
    state.analog = {1.0f, 2.0f, 3.0f};
    feed->push(script.message(state));
    Q7_WandReport expected{};
    expected.analogValid = 1;
    expected.batteryValid = 1;
    expected.analog[0] = 3.0f;
    expected.analog[1] = 1.0f;
    expected.analog[2] = 2.0f;
    expected.battery = 77;
    ASSERT_TRUE(waitFor([&] { return one.getState().battery == 77; }, 5s));
    const Q7_WandReport got = one.getState();
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0);

    feed->push(script.disconnect(1));
    ASSERT_TRUE(waitFor([&] { return !one.isConnected(); }, 5s));
    EXPECT_EQ(one.getState().battery, 77) << "the last report stays";
    EXPECT_TRUE(two.isConnected());

    // A headset that is gone: not connected, zero state, and its wands equal to
    // other wands of headsets that are gone.
    headset.reset();
    EXPECT_FALSE(two.isConnected());
    const Q7_WandReport after = one.getState();
    EXPECT_EQ(std::memcmp(&zeros, &after, sizeof zeros), 0);
    EXPECT_TRUE(one == Client::Wand({}, 1));
}

// The service restarts while the primary wand holds its trigger: both roles read
// as not connected, with nothing held, until the restarted service's wand
// stream, which the headset subscribes by itself, brings them back. Either the
// new stream says the wands are connected, or it carries only their reports and
// the new service lists them when asked, as for wands connected before the
// stream was subscribed: the headset asks it as soon as it has subscribed, and
// once a second while it refuses to list them.
TEST_F(PluginBinding, WandRolesHoldNothingWhileTheServiceRestartsAndComeBackWithIt) {
    const struct Case {
        const char* name;
        bool announced;
        // What the new service lists at first (nothing: it refuses to list).
        std::optional<std::vector<std::uint8_t>> listed;
    } cases[] = {
        {"the new stream announces the wands", true, std::vector<std::uint8_t>{}},
        {"the new service only lists them", false, std::vector<std::uint8_t>{1, 2}},
        {"the new service lists them only later", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->model().setWands(id, {1, 2});
        WandManager manager(headset);
        ASSERT_TRUE(manager.scanForWands().ok());
        ASSERT_EQ(roleId(manager.primary()), 1);
        ASSERT_EQ(roleId(manager.secondary()), 2);
        stand::WandState trigger;
        trigger.wandId = 1;
        trigger.flags = stand::kWandButtonsValid;
        trigger.buttons = 0x80;
        feed->push(script.message(trigger));
        const auto& primary = manager.primary();
        const auto& secondary = manager.secondary();
        ASSERT_TRUE(waitFor([&] { return primary->getState().buttons[0] == 1; }, 5s));

        feed.reset();
        service.reset();
        EXPECT_TRUE(waitFor([&] { return !primary->isConnected() && !secondary->isConnected(); }, 5s))
            << "the wands outlived the service";
        EXPECT_EQ(primary->getState().buttons[0], 0) << "the trigger reads as held";

        ASSERT_NO_FATAL_FAILURE(startService(c.listed));
        ASSERT_TRUE(waitFor([&] { return !service->streams().empty(); }, 5s)) << "no wand stream from the new service";
        feed = service->streams().front().feed;
        script = stand::WandScript();
        if (c.announced) {
            feed->push(script.connect(1));
            feed->push(script.connect(2));
        }
        if (!c.listed) {
            ASSERT_TRUE(waitFor([&] { return received(stand::kListWands) >= 1; }, 5s));
            const auto first = std::chrono::steady_clock::now();
            ASSERT_TRUE(waitFor([&] { return received(stand::kListWands) >= 3; }, 10s));
            const auto between = std::chrono::steady_clock::now() - first;
            EXPECT_GE(between, 1500ms) << "three requests in "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(between).count()
                                       << " ms";
            EXPECT_FALSE(primary->isConnected());
            service->model().setWands(id, {1, 2});
        }
        for (std::uint8_t wand : {1, 2}) {
            stand::WandState battery;
            battery.wandId = wand;
            battery.flags = stand::kWandBatteryValid;
            battery.battery = static_cast<std::uint8_t>(60 + wand);
            feed->push(script.message(battery));
        }
        EXPECT_TRUE(waitFor([&] { return primary->isConnected() && primary->getState().battery == 61; }, 5s));
        EXPECT_TRUE(waitFor([&] { return secondary->isConnected() && secondary->getState().battery == 62; }, 5s));
        EXPECT_EQ(roleId(manager.primary()), 1);
        EXPECT_EQ(roleId(manager.secondary()), 2);
        if (c.listed) {
            EXPECT_EQ(received(stand::kListWands), 1u) << "the wand list, asked of the new service";
        } else {
            // Answered once, it is asked no more.
            const std::size_t asked = received(stand::kListWands);
            std::this_thread::sleep_for(1500ms);
            EXPECT_EQ(received(stand::kListWands), asked);
        }
    }
}

// The walk of a scan from roles set by earlier scans and swaps, the headset's
// wands changed in between by the wand stream.
TEST_F(PluginBinding, ScanWalksTheWandsInOrderAndStopsAtOneHeld) {
    service->model().setWands(id, {});
    struct Step {
        enum { Connected, Scan, Swap } kind;
        std::set<int> wands;
    };
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        int primary;
        int secondary;
    } cases[] = {
        {"both roles empty", {{Step::Connected, {1, 2}}, {Step::Scan, {}}}, 1, 2},
        {"a third wand waits", {{Step::Connected, {1, 2, 3}}, {Step::Scan, {}}}, 1, 2},
        {"one wand", {{Step::Connected, {2}}, {Step::Scan, {}}}, 2, -1},
        {"wand 1 held as primary ends the walk",
         {{Step::Connected, {1}}, {Step::Scan, {}}, {Step::Connected, {1, 2}}, {Step::Scan, {}}}, 1, -1},
        {"wand 2 held as primary, wand 1 comes first",
         {{Step::Connected, {2}}, {Step::Scan, {}}, {Step::Connected, {1, 2}}, {Step::Scan, {}}}, 2, 1},
        {"wand 1 held as secondary ends the walk",
         {{Step::Connected, {1}}, {Step::Scan, {}}, {Step::Swap, {}}, {Step::Connected, {1, 2}}, {Step::Scan, {}}},
         -1, 1},
        {"wand 2 held as secondary, wand 1 becomes primary",
         {{Step::Connected, {2}}, {Step::Scan, {}}, {Step::Swap, {}}, {Step::Connected, {1, 2}}, {Step::Scan, {}}},
         1, 2},
        {"no wands", {{Step::Connected, {}}, {Step::Scan, {}}}, -1, -1},
        {"both roles filled: nothing changes",
         {{Step::Connected, {3, 4}}, {Step::Scan, {}}, {Step::Connected, {1, 2}}, {Step::Scan, {}}}, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WandManager manager(headset);
        for (const Step& step : c.steps) {
            if (step.kind == Step::Connected) {
                connectOnly(step.wands);
            } else if (step.kind == Step::Scan) {
                EXPECT_TRUE(manager.scanForWands().ok());
            } else {
                EXPECT_TRUE(manager.swapHandedness().ok());
            }
        }
        EXPECT_EQ(roleId(manager.primary()), c.primary);
        EXPECT_EQ(roleId(manager.secondary()), c.secondary);
    }
}

TEST_F(PluginBinding, SwapExchangesTheRolesAndAlwaysSaysSo) {
    service->model().setWands(id, {1, 2});
    const struct Case {
        const char* name;
        int wandsBefore;  // wands the scan finds
        int swaps;
        int primary;
        int secondary;
    } cases[] = {
        {"both empty", 0, 1, -1, -1},
        {"only the primary", 1, 1, -1, 1},
        {"only the primary, twice", 1, 2, 1, -1},
        {"both", 2, 1, 2, 1},
        {"both, twice", 2, 2, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<int> wands;
        for (int w = 1; w <= c.wandsBefore; ++w) wands.insert(w);
        connectOnly(wands);
        WandManager manager(headset);
        ASSERT_TRUE(manager.scanForWands().ok());
        testsupport::LogCapture log;
        for (int i = 0; i < c.swaps; ++i) EXPECT_TRUE(manager.swapHandedness().ok());
        EXPECT_EQ(roleId(manager.primary()), c.primary);
        EXPECT_EQ(roleId(manager.secondary()), c.secondary);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.swaps));
        for (const auto& line : lines) {
            EXPECT_EQ(line.level, 1);
            EXPECT_EQ(line.text, "[WandManager] Swapped primary and secondary wands");
        }
    }
}

// A scan that cannot list changes no role and says why; the next scan lists
// again.
TEST_F(PluginBinding, AScanThatCannotListChangesNothing) {
    service->model().setWands(id, {1, 2});
    service->model().pushFault(stand::Fault::error(4));
    WandManager manager(headset);
    {
        testsupport::LogCapture log;
        const auto scanned = manager.scanForWands();
        ASSERT_FALSE(scanned.ok());
        EXPECT_EQ(scanned.error(), vantrel::details::makeErrorCode(Q7_ERROR_DEVICE_LOST));
        const auto lines = log.texts();
        ASSERT_FALSE(lines.empty());
        const std::string& line = lines.back();
        EXPECT_NE(line.find("hmd/client/wand_manager.cpp:"), std::string::npos) << line;
        EXPECT_NE(line.find("] [WandManager] Failed to list wands: Device lost"), std::string::npos) << line;
    }
    EXPECT_EQ(roleId(manager.primary()), -1);
    EXPECT_EQ(roleId(manager.secondary()), -1);
    EXPECT_TRUE(manager.scanForWands().ok());
    EXPECT_EQ(roleId(manager.primary()), 1);
    EXPECT_EQ(roleId(manager.secondary()), 2);
    EXPECT_EQ(received(stand::kListWands), 2u);

    WandManager none(nullptr);
    testsupport::LogCapture log;
    const auto scanned = none.scanForWands();
    ASSERT_FALSE(scanned.ok());
    EXPECT_EQ(scanned.error(), logg::internalError());
    EXPECT_TRUE(log.contains("] [WandManager] Cannot scan for wands, Glasses is null"))
        << ::testing::PrintToString(log.texts());
}

}  // namespace
