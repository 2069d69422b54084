// The plug-in's connection attempts that fail on the way, through the engine
// harness, against the stand-in host service in this process and the simulated
// glasses: what each attempt answers, the lines it logs, and what the service
// then holds for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standins/host_service/windows/host_service.h"
#include "standins/pipes/child_process.h"
#include "standins/unity/windows/engine.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/wait_for.h"

namespace {

using namespace std::chrono_literals;
namespace stand = standins::host_service;
using standins::unity::Engine;
using standins::unity::StderrCapture;
using testsupport::waitFor;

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

class PluginConnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(glasses.created());
        static int serial = 0;
        ++serial;
        first = "connect-first-" + std::to_string(serial);
        second = "connect-second-" + std::to_string(serial);
        auto started = stand::HostService::start();
        ASSERT_TRUE(started) << started.error().message();
        service = std::move(started).value();
        simglasses_attachHandle(glasses.id(), service->deviceEvent());
        auto made = Engine::create();
        ASSERT_TRUE(made) << made.error().message();
        engine = std::move(*made);
        auto loaded = engine->load(standins::pipes::programFolder() + L"VantrelUnity.dll");
        ASSERT_TRUE(loaded) << loaded.error().message();
    }
    void TearDown() override {
        engine.reset();
        service.reset();
    }

    // What RefreshGlassesAvailable answers to the next attempt that reaches the
    // service, which always lists first: attempts turned away by the rate limit,
    // or made while the client's link is still coming up, ask nothing.
    int nextAttempt() {
        const std::size_t before = service->model().receivedCount(stand::kListGlasses);
        int answer = -1;
        const bool listed = waitFor(
            [&] {
                answer = engine->plugin().RefreshGlassesAvailable();
                return service->model().receivedCount(stand::kListGlasses) > before;
            },
            10s, 20ms);
        EXPECT_TRUE(listed) << "no attempt reached the service";
        return answer;
    }

    std::vector<std::string> lockedIds(std::uint16_t requestId) const {
        std::vector<std::string> out;
        for (const auto& r : service->model().received()) {
            if (r.header.requestId != requestId) continue;
            if (auto lock = stand::decodeLock(r.message.data() + stand::kHeaderSize,
                                              r.message.size() - stand::kHeaderSize)) {
                out.push_back(lock->glassesId);
            }
        }
        return out;
    }

    void setFriendlyName(const std::string& glassesId, const std::string& name) {
        stand::SettingRecord setting;
        setting.path = "hmd.params.friendly-name.value." + glassesId;
        setting.type = 0x20;
        setting.stringValue = name;
        service->model().setSetting(setting);
    }

    standins::SimulatedGlasses glasses;
    std::unique_ptr<stand::HostService> service;
    std::unique_ptr<Engine> engine;
    std::string first;
    std::string second;
};

// Each case is one attempt that starts from the list: a failed attempt keeps
// nothing but the client, and the graphics Shutdown event drops the glasses a
// successful one connected.
TEST_F(PluginConnect, AttemptsThatFailOnTheWay) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int answer;
        Lines lines;
        Lines locks;
        std::set<std::string> held;
    };
    const std::string name = "Desk glasses";
    const Case cases[] = {
        {"the list fails",
         [&] {
             service->model().setGlasses({{2, first, "one"}});
             service->model().pushFault(stand::Fault::error(0x20));
         },
         1,
         {"Failed to list headsets: I/O failure", "error trying to connect to glasses: I/O failure"},
         {},
         {}},
        {"no glasses listed", [&] { service->model().setGlasses({}); }, 1, {}, {}, {}},
        {"the first of two reservations refused, the second connected",
         [&] {
             service->model().setGlasses({{2, first, "one"}, {2, second, "two"}});
             setFriendlyName(second, name);
             service->model().pushFault(stand::Fault::slow(0ms));  // the list, answered
             service->model().pushFault(
                 stand::Fault::rawReply(stand::message(stand::kLock, stand::encodeLockResult(3, first, 0))));
         },
         0,
         {"Found Headset : " + first, "Found Headset : " + second, "Trying glasses : " + first,
          "Failed to connect to headset " + first + ": Unavailable", "Trying glasses : " + second,
          "Connected headset : " + name},
         {first, second},
         {second}},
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
         [&] { service->model().setGlasses({{2, first, "one"}}); },
         0,
         {"Found Headset : " + first, "Trying glasses : " + first,
          "Failed to get friendly name during connect: Setting unknown"},
         {first},
         {first}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service->model().setLockStatus(0);
        c.arrange();
        service->model().clearReceived();
        StderrCapture log;
        EXPECT_EQ(nextAttempt(), c.answer);
        EXPECT_EQ(pluginLines(log.text()), c.lines) << log.text();
        EXPECT_EQ(lockedIds(stand::kLock), c.locks);
        EXPECT_EQ(service->model().locked(), c.held);
        EXPECT_EQ(service->model().receivedCount(stand::kRelease), 0u) << "nothing was reserved to give back";
        EXPECT_EQ(service->model().pendingFaults(), 0u);
        // Held glasses answer every later attempt at once.
        EXPECT_EQ(engine->plugin().RefreshGlassesAvailable(), c.answer == 0 ? 0 : 1);
        if (c.answer == 0) engine->fireDeviceEvent(standins::unity::Shutdown);
    }
}

}  // namespace
