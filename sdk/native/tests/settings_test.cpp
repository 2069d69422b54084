// Glasses and system settings through the flat API: values from the stand-in
// service's store, the setting cache, the broadcasts that invalidate it and the
// change sets they fill.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/native/api_settings.h"
#include "sdk/native/tests/api_fixture.h"

namespace {

using namespace native_test;
using testsupport::waitFor;

// Holds the API's setting broadcast handler after it has found the glasses a
// change is for and before it records the change, until the test opens it.
class BroadcastGap {
public:
    BroadcastGap() {
        {
            std::lock_guard lock(sMutex);
            sReached = false;
            sOpen = false;
        }
        vantrel::details::settingBroadcastGap = &hold;
    }
    ~BroadcastGap() { open(); }
    bool waitReached(std::chrono::milliseconds timeout) {
        std::unique_lock lock(sMutex);
        return sChanged.wait_for(lock, timeout, [] { return sReached; });
    }
    // Lets the held handler go on; later broadcasts pass.
    void open() {
        vantrel::details::settingBroadcastGap = nullptr;
        std::lock_guard lock(sMutex);
        sOpen = true;
        sChanged.notify_all();
    }

private:
    static void hold() {
        std::unique_lock lock(sMutex);
        sReached = true;
        sChanged.notify_all();
        sChanged.wait(lock, [] { return sOpen; });
    }

    static inline std::mutex sMutex;
    static inline std::condition_variable sChanged;
    static inline bool sReached = false;
    static inline bool sOpen = false;
};

class SettingsTest : public ApiFixture {
protected:
    std::string ipdPath() const { return "hmd.params.ipd.value." + id; }
    std::string namePath() const { return "hmd.params.friendly-name.value." + id; }

    // The service holds this IPD for the glasses from now on (and says nothing).
    void storeIpd(double ipd) { service->model().setSetting({ipdPath(), 0x40, "", 0, ipd}); }
    // The service restarts, holding another IPD.
    void restartServiceWithIpd(double ipd) {
        startService();
        storeIpd(ipd);
    }

    // The number of changed parameters of the glasses, without taking them.
    std::uint16_t changedCount(Q7_Hmd hmd) {
        std::uint16_t count = 0xFFFF;
        EXPECT_EQ(q7_hmdGetChangedParams(hmd, nullptr, 0, &count), Q7_SUCCESS);
        return count;
    }
    // Broadcasts a change of the path and waits until the glasses show `count`
    // changed parameters.
    void broadcastAndWait(const std::string& path, Q7_Hmd hmd, std::uint16_t count) {
        service->broadcastSetting(path);
        ASSERT_TRUE(waitFor([&] { return changedCount(hmd) == count; }, 3s)) << path;
    }

    std::unique_ptr<Q7_Param> param = std::make_unique<Q7_Param>();
};

TEST_F(SettingsTest, IpdIsReadOnceAndAgainAfterItChanged) {
    storeIpd(63.5);
    const Q7_Hmd hmd = connected();

    ASSERT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->type, Q7_PARAM_TYPE_FLOAT);
    EXPECT_EQ(param->value.floatValue, 63.5);
    ASSERT_EQ(received(kSetting), 1u);
    const auto request = service->model().received().back().message;
    ASSERT_EQ(request.size(), 16u + 539u);
    const auto asked = stand::decodeSetting(request.data() + 16, 539);
    EXPECT_EQ(asked->path, ipdPath());
    EXPECT_EQ(asked->type, 0x40);

    std::memset(param.get(), 0, sizeof *param);
    ASSERT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->value.floatValue, 63.5);
    EXPECT_EQ(received(kSetting), 1u) << "a cached value needs no request";

    storeIpd(64.25);
    broadcastAndWait(ipdPath(), hmd, 1);
    ASSERT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->value.floatValue, 64.25);
    EXPECT_EQ(received(kSetting), 2u);

    std::int32_t changed[2] = {-1, -1};
    std::uint16_t count = 0;
    ASSERT_EQ(q7_hmdGetChangedParams(hmd, changed, 2, &count), Q7_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(changed[0], Q7_PARAM_HMD_IPD);
    EXPECT_EQ(changedCount(hmd), 0);
}

TEST_F(SettingsTest, AValueAnsweredAcrossItsChangeIsNotKept) {
    storeIpd(63.5);
    const Q7_Hmd hmd = connected();

    // The service answers with the old value after the client has handled the
    // broadcast of the new one.
    service->holdNextReply();
    auto answered = std::make_unique<Q7_Param>();
    Q7_Result result = -1;
    std::thread reader([&] { result = q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, answered.get()); });
    const bool held = service->waitForHeldReply(3s);
    storeIpd(64.25);
    service->broadcastSetting(ipdPath());
    const bool broadcastSeen = waitFor([&] { return changedCount(hmd) == 1; }, 3s);
    service->releaseHeldReply();
    reader.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(broadcastSeen);
    ASSERT_EQ(result, Q7_SUCCESS) << "the reply was held past the request's time-out";
    EXPECT_EQ(answered->value.floatValue, 63.5) << "the value the service answered with";

    ASSERT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->value.floatValue, 64.25) << "the old value was kept";
    EXPECT_EQ(received(kSetting), 2u);
    ASSERT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->value.floatValue, 64.25);
    EXPECT_EQ(received(kSetting), 2u) << "the new value is kept";
}

// A change made while the library was shut down reaches it as no broadcast:
// once started again, it reads the value afresh.
TEST_F(SettingsTest, ChangesMadeWhileTheLibraryWasShutDownAreNotMissed) {
    struct Case {
        const char* name;
        std::function<void(double newIpd)> change;
    };
    const std::vector<Case> cases = {
        {"the service changes it and says so",
         [this](double newIpd) {
             storeIpd(newIpd);
             service->broadcastSetting(ipdPath());
         }},
        {"the service restarts with another value",
         [this](double newIpd) { restartServiceWithIpd(newIpd); }},
    };
    double ipd = 63.5;
    storeIpd(ipd);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(q7_hmdGetParam(connected(), Q7_PARAM_HMD_IPD, param.get()), Q7_SUCCESS);
        EXPECT_EQ(param->value.floatValue, ipd);
        ASSERT_EQ(q7_shutdown(), Q7_SUCCESS);
        ipd += 6.5;
        c.change(ipd);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
        ASSERT_TRUE(waitForService());
        service->model().clearReceived();
        ASSERT_EQ(q7_hmdGetParam(connected(), Q7_PARAM_HMD_IPD, param.get()), Q7_SUCCESS);
        EXPECT_EQ(param->value.floatValue, ipd) << "the value from before the shut-down";
        EXPECT_EQ(received(kSetting), 1u);
    }
}

// A change made while the broadcast link was down reaches this client as no
// broadcast: once the link is back, the cached values are read afresh and both
// parameters of the glasses count as changed.
TEST_F(SettingsTest, ChangesMadeWhileTheBroadcastLinkWasDownAreNotMissed) {
    struct Case {
        const char* name;
        std::function<void(double newIpd)> loseTheLink;
    };
    const std::vector<Case> cases = {
        {"the service drops the link",
         [this](double newIpd) {
             storeIpd(newIpd);
             service->dropBroadcastClients();
         }},
        {"the service restarts",
         [this](double newIpd) { restartServiceWithIpd(newIpd); }},
    };
    storeIpd(63.5);
    const Q7_Hmd hmd = connected();
    double ipd = 63.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_SUCCESS);
        ASSERT_EQ(param->value.floatValue, ipd);
        ASSERT_EQ(changedCount(hmd), 0);

        ipd += 2.5;
        c.loseTheLink(ipd);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(waitFor(
            [&] {
                return q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()) == Q7_SUCCESS &&
                       param->value.floatValue == ipd;
            },
            5s))
            << "still " << param->value.floatValue;
        std::int32_t changed[2] = {-1, -1};
        std::uint16_t count = 0;
        ASSERT_EQ(q7_hmdGetChangedParams(hmd, changed, 2, &count), Q7_SUCCESS);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(changed[0], Q7_PARAM_HMD_IPD);
        EXPECT_EQ(changed[1], Q7_PARAM_HMD_FRIENDLY_NAME);
    }
}

TEST_F(SettingsTest, FriendlyNameAtItsLongestAndOneByteMore) {
    const std::string longest(260, 'n');
    service->model().setSetting({namePath(), 0x20, longest, 0, 0});
    const Q7_Hmd hmd = connected();
    std::memset(param.get(), '#', sizeof *param);
    ASSERT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_FRIENDLY_NAME, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->type, Q7_PARAM_TYPE_STRING);
    EXPECT_EQ(param->value.stringValue.length, 260u);
    EXPECT_EQ(std::string(param->value.stringValue.buffer), longest);

    // A reply whose text fills all 261 bytes of its field, without a NUL.
    auto payload = stand::encodeSetting({namePath(), 0x20, longest, 0, 0});
    payload[262 + 260] = 'X';
    service->model().pushFault(stand::Fault::rawReply(stand::message(kSetting, payload)));
    broadcastAndWait(namePath(), hmd, 1);
    std::memset(param.get(), '#', sizeof *param);
    ASSERT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_FRIENDLY_NAME, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->value.stringValue.length, 260u);
    EXPECT_EQ(std::string(param->value.stringValue.buffer), longest);
}

TEST_F(SettingsTest, RefusedSettingsAreNotCached) {
    const Q7_Hmd hmd = connected();
    struct Case {
        const char* name;
        std::function<void()> script;
        Q7_ParamHmd asked;
        Q7_Result result;
    };
    const auto rawType = [this](std::uint8_t type) {
        return [this, type] {
            auto payload = stand::encodeSetting({ipdPath(), type, "", 0, 0});
            service->model().pushFault(stand::Fault::rawReply(stand::message(kSetting, payload)));
        };
    };
    const std::vector<Case> cases = {
        {"wrong type", rawType(2), Q7_PARAM_HMD_IPD, Q7_ERROR_SETTING_TYPE_INCORRECT},
        {"unknown setting", [] {}, Q7_PARAM_HMD_IPD, Q7_ERROR_SETTING_UNKNOWN},
        {"invalid path", rawType(3), Q7_PARAM_HMD_IPD, Q7_ERROR_INVALID_ARGUMENT},
        {"invalid type", rawType(4), Q7_PARAM_HMD_IPD, Q7_ERROR_INVALID_ARGUMENT},
        {"another type's code", rawType(0x30), Q7_PARAM_HMD_IPD, Q7_ERROR_UNEXPECTED_REMOTE},
        {"error flag", [this] { service->model().pushFault(stand::Fault::error(7)); }, Q7_PARAM_HMD_IPD,
         Q7_ERROR_IO_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(param.get(), '#', sizeof *param);
        const std::size_t before = received(kSetting);
        c.script();
        EXPECT_EQ(q7_hmdGetParam(hmd, c.asked, param.get()), c.result);
        EXPECT_EQ(param->type, 0x23232323) << "written on failure";
        c.script();
        EXPECT_EQ(q7_hmdGetParam(hmd, c.asked, param.get()), c.result);
        EXPECT_EQ(received(kSetting), before + 2) << "a refusal was cached";
    }
}

TEST_F(SettingsTest, SettingsOfUnconnectedGlassesAreNotAskedFor) {
    Q7_Hmd hmd = 0;
    ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
    EXPECT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_ERROR_NOT_CONNECTED);
    EXPECT_EQ(received(kSetting), 0u);
}

TEST_F(SettingsTest, SystemSettingAndParameterNumbersOutsideTheTables) {
    service->model().setSetting({"dummy", 0x30, "", -7, 0});
    service->model().setSetting({id, 0x30, "", 12, 0});
    ASSERT_EQ(q7_sysGetParam(Q7_PARAM_SYS_DUMMY, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->type, Q7_PARAM_TYPE_INTEGER);
    EXPECT_EQ(param->value.integerValue, -7);

    // Outside the tables: the bare path, asked for as an integer.
    const Q7_Hmd hmd = connected();
    ASSERT_EQ(q7_hmdGetParam(hmd, 5, param.get()), Q7_SUCCESS);
    EXPECT_EQ(param->value.integerValue, 12);
    EXPECT_EQ(q7_sysGetParam(3, param.get()), Q7_ERROR_SETTING_UNKNOWN);
    const auto last = service->model().received().back().message;
    EXPECT_EQ(stand::decodeSetting(last.data() + 16, 539)->path, "");
}

TEST_F(SettingsTest, ChangeSetsHandedOutInOneGo) {
    const Q7_Hmd hmd = connected();
    std::uint16_t count = 77;
    EXPECT_EQ(q7_hmdGetChangedParams(hmd, nullptr, 0, &count), Q7_SUCCESS);
    EXPECT_EQ(count, 0);

    broadcastAndWait(namePath(), hmd, 1);
    broadcastAndWait(ipdPath(), hmd, 2);
    broadcastAndWait(ipdPath(), hmd, 2);
    EXPECT_EQ(changedCount(hmd), 2) << "counting keeps the set";

    std::int32_t changed[2] = {-1, -1};
    count = 77;
    EXPECT_EQ(q7_hmdGetChangedParams(hmd, changed, 1, &count), Q7_ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(changed[0], -1);
    ASSERT_EQ(q7_hmdGetChangedParams(hmd, changed, 2, &count), Q7_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(changed[0], Q7_PARAM_HMD_IPD);
    EXPECT_EQ(changed[1], Q7_PARAM_HMD_FRIENDLY_NAME);
    EXPECT_EQ(changedCount(hmd), 0);

    // Released glasses take their set with them.
    broadcastAndWait(ipdPath(), hmd, 1);
    q7_hmdRelease(hmd);
    EXPECT_EQ(changedCount(hmd), 0);
}

TEST_F(SettingsTest, AChangeFoundForGlassesReleasedMeanwhileIsNotRecorded) {
    // Two records of one pair, reserved without a device: the lower handle takes
    // the change while it is registered, the other one after its release.
    service->model().setLockStatus(13);
    Q7_Hmd released = 0;
    Q7_Hmd kept = 0;
    ASSERT_EQ(reserve(id, released), Q7_SUCCESS);
    ASSERT_EQ(reserve(id, kept), Q7_SUCCESS);

    BroadcastGap gap;
    service->broadcastSetting(ipdPath());
    const bool reached = gap.waitReached(3s);
    q7_hmdRelease(released);
    gap.open();
    ASSERT_TRUE(reached);
    // Broadcasts are handled in order: once the next one is recorded, so is the first.
    broadcastAndWait(namePath(), kept, 1);
    EXPECT_EQ(changedCount(released), 0) << "the released glasses' set came back";
}

TEST_F(SettingsTest, ABroadcastNamesItsGlassesByTheWholePath) {
    // Reserved without a device: records all the same.
    service->model().setGlasses({{2, "ABC", ""}, {2, "XABC", ""}});
    service->model().setLockStatus(13);
    Q7_Hmd abc = 0;
    Q7_Hmd xabc = 0;
    Q7_Hmd abcAgain = 0;
    ASSERT_EQ(reserve("ABC", abc), Q7_SUCCESS);
    ASSERT_EQ(reserve("XABC", xabc), Q7_SUCCESS);
    ASSERT_EQ(reserve("ABC", abcAgain), Q7_SUCCESS);

    broadcastAndWait("hmd.params.ipd.value.XABC", xabc, 1);
    broadcastAndWait("hmd.params.friendly-name.value.ABC", abc, 1);
    // Unknown parameters and the system's path change no glasses.
    service->broadcastSetting("hmd.params.other.value.ABC");
    service->broadcastSetting("dummy");
    broadcastAndWait("hmd.params.friendly-name.value.XABC", xabc, 2);
    EXPECT_EQ(changedCount(abc), 1) << "glasses ABC took a change of XABC";
    // Two records of one pair: the lower handle takes the change.
    EXPECT_EQ(changedCount(abcAgain), 0);
}

}  // namespace
