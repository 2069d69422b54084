// Reserving, connecting, checking, naming and releasing glasses through the flat
// API, and reading their pose, against the stand-in host service and the
// simulated glasses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "sdk/native/tests/api_fixture.h"
#include "sdk/native/tests/frame_record.h"
#include "testsupport/log_capture.h"
#include "testsupport/pose_packet.h"

namespace {

using namespace native_test;
using testsupport::waitFor;

// Level-3 lines of a capture.
std::vector<std::string> errors(const testsupport::LogCapture& log) {
    // The tests use this to check that a path logged nothing at this level, or exactly one line.
    // The captured order of lines is kept.
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        if (line.level == 3) out.push_back(line.text);
    }
    return out;
}

// Calls that must fail on the glasses' state, not on their argument, are given this frame, so a
// frame from wholeFrame(1, 2) has to count as a valid argument.
Q7_FrameInfo validFrame() { return vantrel::tests::wholeFrame(1, 2); }

// Adds nothing to ApiFixture. The tests rely on its service model, simulated glasses, client
// record `info`, glasses `id`, and the helpers reserve, connected, received(kind), deviceHandles
// and text.
class GlassesTest : public ApiFixture {};

TEST_F(GlassesTest, ReserveSendsTheCallersLockRequestAndRecordsTheServicesId) {
    // The asked id is longer than the 31 characters that the lock request's id field keeps, so the
    // truncation is visible in the message.
    const std::string asked = id + std::string(40, '-');
    // The service lists glasses under the already cut id, so the lock only matches if the client
    // cuts the id the same way.
    service->model().setGlasses({{2, asked.substr(0, 31), ""}});
    service->model().setLockedId("named-by-service");
    // 300 characters against a field of 260: the request must carry only the first 260.
    std::memset(info->displayName.buffer, 'D', 300);
    info->displayName.length = 300;
    // The buffer holds 15 characters but the length says 6, so the length decides and "app-id" is
    // expected.
    std::memcpy(info->applicationId.buffer, "app-id-and-more", 15);
    info->applicationId.length = 6;
    // Here the length 8 reaches past an embedded NUL, so the NUL decides and "2.5" is expected.
    std::memcpy(info->applicationVersion.buffer, "2.5\0junk", 8);
    info->applicationVersion.length = 8;
    info->clientValue = 0x1122334455667788ull;

    Q7_Hmd first = 77;
    ASSERT_EQ(reserve(asked, first), Q7_SUCCESS);
    EXPECT_NE(first, 0u);

    const auto received = service->model().received();
    ASSERT_EQ(received.size(), 1u);
    const auto& message = received[0].message;
    // One message: a 16-byte header followed by a 1093-byte body.
    ASSERT_EQ(message.size(), 16u + 1093u);
    // The same header as the release in ReleaseTellsTheServiceAndForgetsTheHandle, except that
    // byte 15 is 0x00 here and 0x01 there.
    const std::vector<std::uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x30, 0x00};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), message.begin()));
    const auto lock = stand::decodeLock(message.data() + 16, message.size() - 16);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->glassesId, asked.substr(0, 31));
    // The id field's 32nd byte is the NUL after the 31 kept characters.
    EXPECT_EQ(message[16 + 31], 0);
    EXPECT_EQ(lock->processId, GetCurrentProcessId());
    EXPECT_EQ(lock->clientByte, 128);
    // This matches vantrel::libraryVersion().toString() as checked in native_common_test.
    EXPECT_EQ(lock->libraryVersion, "1.0.1");
    EXPECT_EQ(lock->displayName, std::string(260, 'D'));
    EXPECT_EQ(lock->applicationId, "app-id");
    EXPECT_EQ(lock->applicationVersion, "2.5");
    EXPECT_EQ(lock->clientValue, 0x1122334455667788ull);

    // The identifier is the id the service named in its reply ("named-by-service", 16 characters),
    // not the asked id.
    auto identifier = text("");
    ASSERT_EQ(q7_hmdGetIdentifier(first, identifier.get()), Q7_SUCCESS);
    EXPECT_STREQ(identifier->buffer, "named-by-service");
    EXPECT_EQ(identifier->length, 16u);
    // Reserving does not connect; only q7_hmdConnect does.
    EXPECT_EQ(q7_hmdCheckConnection(first), Q7_ERROR_NOT_CONNECTED);

    Q7_Hmd second = 0;
    ASSERT_EQ(reserve(asked, second), Q7_SUCCESS);
    // A second reservation of the same id succeeds and gets the next handle: handles count up by
    // one per reservation.
    EXPECT_EQ(second, first + 1);
}

TEST_F(GlassesTest, RefusedAndFailedLocksLeaveNoRecord) {
    struct Case {
        const char* name;
        std::function<void()> script;
        Q7_Result result;
        bool released;         // a release for the glasses followed
        bool checkDeviceHandles;  // the device handle the reply brought is closed
    };
    // This sends a raw lock reply whose first argument is 0, the status each loop pass resets to,
    // and whose handle is all ones. The service has granted the lock, so the client must give it
    // back with a release.
    const auto invalidHandle = [this] {
        const auto payload = stand::encodeLockResult(0, id, 0xFFFFFFFFFFFFFFFFull);
        service->model().pushFault(stand::Fault::rawReply(stand::message(kLock, payload)));
    };
    const std::vector<Case> cases = {
        {"unavailable", [this] { service->model().setLockStatus(3); }, Q7_ERROR_UNAVAILABLE, false, true},
        {"already locked", [this] { service->model().setLockStatus(14); }, Q7_ERROR_IO_FAILURE, false, true},
        {"error flag", [this] { service->model().pushFault(stand::Fault::error(7)); }, Q7_ERROR_IO_FAILURE, false,
         true},
        // The late reply still brings its handle into this process, after the
        // client has given up on it: nobody can close that one.
        {"time-out", [this] { service->model().pushFault(stand::Fault::slow(1500ms)); }, Q7_ERROR_IO_FAILURE,
         false, false},
        {"invalid handle", invalidHandle, Q7_ERROR_IO_FAILURE, true, true},
    };
    // Each case starts from lock status 0 and an empty received list, so the release count and the
    // last message belong to this case alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->model().setLockStatus(0);
        service->model().clearReceived();
        testsupport::LogCapture log;
        const auto before = deviceHandles();
        c.script();
        // 77 is preset so the test sees that a failed reserve writes 0 to the handle.
        Q7_Hmd hmd = 77;
        EXPECT_EQ(reserve(id, hmd), c.result);
        EXPECT_EQ(hmd, 0u);
        // "Failed to lock" is logged exactly for the I/O-failure results, not for the
        // "unavailable" case.
        EXPECT_EQ(log.contains("Failed to lock: "), c.result == Q7_ERROR_IO_FAILURE);
        EXPECT_EQ(received(kRelease), c.released ? 1u : 0u);
        if (c.released) {
            // The release body decodes with the lock layout; only its id is checked here.
            const auto release = service->model().received().back();
            EXPECT_EQ(stand::decodeLock(release.message.data() + 16, release.message.size() - 16)->glassesId, id);
        }
        if (c.checkDeviceHandles) {
            EXPECT_EQ(deviceHandles(), before);
        }
        // Whichever way the lock fails, no interface of the simulated glasses stays open.
        EXPECT_EQ(glasses.stats().openInterfaces, 0u);
    }
}

TEST_F(GlassesTest, AFailedOpenAfterTheLockGivesTheGlassesBack) {
    // The service still grants the lock, but opening the unplugged device fails afterwards.
    simglasses_unplug(glasses.id());
    testsupport::LogCapture log;
    const auto baseline = deviceHandles();
    Q7_Hmd hmd = 77;
    EXPECT_EQ(reserve(id, hmd), Q7_ERROR_IO_FAILURE);
    EXPECT_EQ(hmd, 0u);
    // The client hands the glasses back: one release is sent, the service holds nothing, and the
    // device-handle count is back where it started.
    EXPECT_EQ(received(kRelease), 1u);
    EXPECT_TRUE(service->model().locked().empty()) << "the service still holds the glasses";
    EXPECT_EQ(deviceHandles(), baseline);
    EXPECT_TRUE(log.contains("Failed to lock: "));
    // The release itself succeeded, so no disconnect failure is logged.
    EXPECT_FALSE(log.contains("Failed to disconnect headset"));
}

TEST_F(GlassesTest, AReservationWithoutDeviceIsCompletedByConnect) {
    // With lock status 13, reserve succeeds without opening the device; connect must then send the
    // lock again.
    service->model().setLockStatus(13);
    testsupport::LogCapture log;
    Q7_Hmd hmd = 0;
    ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
    EXPECT_NE(hmd, 0u);
    EXPECT_EQ(glasses.stats().openInterfaces, 0u);
    // The retried lock gets the same status, so connect reports a temporary condition, sends a
    // second lock, and logs no error.
    EXPECT_EQ(q7_hmdConnect(hmd, nullptr), Q7_ERROR_TEMPORARILY_UNAVAILABLE);
    EXPECT_EQ(received(kLock), 2u);
    // front() is streamed only when the expectation fails, which is only when the list has an
    // element.
    EXPECT_TRUE(errors(log).empty()) << errors(log).front();

    // The service names other glasses this time; the record keeps its own id.
    service->model().setLockStatus(0);
    service->model().setLockedId("someone-else");
    EXPECT_EQ(q7_hmdConnect(hmd, nullptr), Q7_SUCCESS);
    // The third lock succeeds and connect opens one interface.
    EXPECT_EQ(received(kLock), 3u);
    EXPECT_EQ(glasses.stats().openInterfaces, 1u);
    EXPECT_EQ(q7_hmdCheckConnection(hmd), Q7_SUCCESS);
    auto identifier = text("");
    ASSERT_EQ(q7_hmdGetIdentifier(hmd, identifier.get()), Q7_SUCCESS);
    EXPECT_EQ(std::string(identifier->buffer), id);

    service->model().setLockStatus(3);
    Q7_Hmd other = 0;
    // The same status value as the "unavailable" case in RefusedAndFailedLocksLeaveNoRecord.
    ASSERT_EQ(reserve(id, other), Q7_ERROR_UNAVAILABLE);
}

TEST_F(GlassesTest, ConnectingTwiceAndWithoutGraphics) {
    const Q7_Hmd hmd = connected();
    // A second connect sends no new lock; the record is already connected.
    EXPECT_EQ(q7_hmdConnect(hmd, nullptr), Q7_ERROR_ALREADY_CONNECTED);
    EXPECT_EQ(received(kLock), 1u);
    const Q7_FrameInfo frame = validFrame();
    // connected() started without a graphics API, so a valid frame fails on state. A null frame is
    // refused as an argument first. Neither reaches the glasses.
    EXPECT_EQ(q7_hmdSendFrame(hmd, &frame), Q7_ERROR_INVALID_STATE);
    EXPECT_EQ(q7_hmdSendFrame(hmd, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(glasses.stats().writes, 0u);
}

TEST_F(GlassesTest, GlassesThatStopAnsweringAreLost) {
    const Q7_Hmd hmd = connected();
    ASSERT_EQ(q7_hmdCheckConnection(hmd), Q7_SUCCESS);
    simglasses_unplug(glasses.id());
    // Loss is noticed asynchronously, so the test polls for up to 2 s.
    EXPECT_TRUE(waitFor([&] { return q7_hmdCheckConnection(hmd) == Q7_ERROR_DEVICE_LOST; }, 2s));
    Q7_HmdPose pose;
    EXPECT_EQ(q7_hmdGetPose(hmd, &pose), Q7_ERROR_DEVICE_LOST);
    auto param = std::make_unique<Q7_Param>();
    EXPECT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_ERROR_DEVICE_LOST);
    const Q7_FrameInfo frame = validFrame();
    EXPECT_EQ(q7_hmdSendFrame(hmd, &frame), Q7_ERROR_DEVICE_LOST);
    // The record stays connected after the loss: connect still answers ALREADY_CONNECTED, while
    // every device call answers DEVICE_LOST without sending a setting request.
    EXPECT_EQ(q7_hmdConnect(hmd, nullptr), Q7_ERROR_ALREADY_CONNECTED);
    EXPECT_EQ(received(kSetting), 0u);
}

TEST_F(GlassesTest, ReleaseTellsTheServiceAndForgetsTheHandle) {
    const auto baseline = deviceHandles();
    const Q7_Hmd hmd = connected();
    // Connecting opens exactly one device handle; release must close it before returning.
    EXPECT_EQ(deviceHandles(), baseline + 1);
    service->model().clearReceived();

    testsupport::LogCapture log;
    q7_hmdRelease(hmd);
    // The glasses' threads have stopped and their device is closed on return.
    EXPECT_EQ(glasses.stats().openInterfaces, 0u);
    EXPECT_EQ(deviceHandles(), baseline);
    EXPECT_TRUE(service->model().locked().empty());
    const auto received = service->model().received();
    ASSERT_EQ(received.size(), 1u);
    // The expected release is header plus a body holding only the id; every other byte is zero.
    std::vector<std::uint8_t> expected(16 + 1093, 0);
    expected[7] = 1;  // protocol 0.1.0
    expected[14] = 0x30;
    expected[15] = 0x01;
    std::memcpy(expected.data() + 16, id.data(), id.size());
    EXPECT_EQ(received[0].message, expected);
    EXPECT_TRUE(errors(log).empty());

    // An unknown handle, or one released already: nothing is sent or logged.
    q7_hmdRelease(hmd);
    q7_hmdRelease(hmd + 1000);
    EXPECT_EQ(service->model().received().size(), 1u);
    // texts().front() is streamed only when lines are present, so it has an element.
    EXPECT_TRUE(log.lines().empty()) << log.texts().front();
}

TEST_F(GlassesTest, TheServiceHearsOfTheReleaseBeforeTheGlassesStop) {
    const Q7_Hmd hmd = connected();
    // The service's reply is delayed by 300 ms so the window between "service told" and "release
    // returned" can be observed.
    service->model().pushFault(stand::Fault::slow(300ms));
    auto releasing = std::async(std::launch::async, [hmd] { q7_hmdRelease(hmd); });
    // Once the service has the release, the interface must still be open. This shows the service
    // is told before the glasses' threads are stopped.
    ASSERT_TRUE(waitFor([&] { return received(kRelease) == 1; }, 2s));
    EXPECT_EQ(glasses.stats().openInterfaces, 1u) << "the glasses stopped before the service was told";
    ASSERT_EQ(releasing.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(glasses.stats().openInterfaces, 0u);
}

TEST_F(GlassesTest, ShutDownForgetsTheGlassesWithoutReleasingThem) {
    const Q7_Hmd hmd = connected();
    // Shutdown closes the device but sends no release, so the service still lists the id as
    // locked.
    ASSERT_EQ(q7_shutdown(), Q7_SUCCESS);
    EXPECT_EQ(glasses.stats().openInterfaces, 0u);
    EXPECT_EQ(received(kRelease), 0u);
    EXPECT_EQ(service->model().locked(), std::set<std::string>{id});

    ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
    ASSERT_TRUE(waitForService());
    // After a restart the old handle belongs to no record. It is not found, and releasing it sends
    // nothing.
    EXPECT_EQ(q7_hmdCheckConnection(hmd), Q7_ERROR_TARGET_NOT_FOUND);
    q7_hmdRelease(hmd);
    EXPECT_EQ(received(kRelease), 0u);
}

TEST_F(GlassesTest, ARefusedReleaseIsLoggedOnceAndTheHandleForgottenAllTheSame) {
    const Q7_Hmd hmd = connected();
    // The service refuses the release with status 12; the client still closes the glasses and
    // drops the handle.
    service->model().setReleaseStatus(12);
    testsupport::LogCapture log;
    q7_hmdRelease(hmd);
    const auto lines = errors(log);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // The single error line names the source file and the glasses id.
    EXPECT_NE(lines[0].find("sdk/native/VantrelNative.cpp"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Failed to disconnect headset " + id + ": "), std::string::npos) << lines[0];
    EXPECT_EQ(glasses.stats().openInterfaces, 0u);

    q7_hmdRelease(hmd);
    // The dropped handle makes the second release a no-op, so only the first release message
    // exists.
    EXPECT_EQ(received(kRelease), 1u);

    // Every function given the handle now finds nothing.
    Q7_HmdPose pose;
    auto identifier = text("");
    auto param = std::make_unique<Q7_Param>();
    const Q7_FrameInfo frame = validFrame();
    EXPECT_EQ(q7_hmdConnect(hmd, nullptr), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_EQ(q7_hmdCheckConnection(hmd), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_EQ(q7_hmdGetIdentifier(hmd, identifier.get()), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_EQ(q7_hmdGetPose(hmd, &pose), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_EQ(q7_hmdSendFrame(hmd, &frame), Q7_ERROR_TARGET_NOT_FOUND);
    EXPECT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, param.get()), Q7_ERROR_TARGET_NOT_FOUND);
    std::uint16_t count = 77;
    // Only the change query answers success, with a count of 0, for the unknown handle.
    EXPECT_EQ(q7_hmdGetChangedParams(hmd, nullptr, 0, &count), Q7_SUCCESS);
    EXPECT_EQ(count, 0);
}

TEST_F(GlassesTest, NullPointersAreRefused) {
    const Q7_Hmd hmd = connected();
    Q7_Hmd out = 77;
    EXPECT_EQ(q7_sysReserveHmd(nullptr, info.get(), &out), Q7_ERROR_INVALID_ARGUMENT);
    // Even a rejected reserve writes 0 to the handle when the handle pointer itself is given.
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(q7_sysReserveHmd(text(id).get(), nullptr, &out), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_sysReserveHmd(text(id).get(), info.get(), nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_hmdGetIdentifier(hmd, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_hmdGetPose(hmd, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_hmdGetParam(hmd, Q7_PARAM_HMD_IPD, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_sysGetParam(Q7_PARAM_SYS_DUMMY, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    std::int32_t params[2];
    EXPECT_EQ(q7_hmdGetChangedParams(hmd, params, 2, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_sysGetGameboardSize(Q7_GAMEBOARD_SQUARE, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    // Only the lock from connected() was sent; no null check reached the service.
    EXPECT_EQ(received(kLock), 1u);
    EXPECT_EQ(received(kSetting), 0u);
}

TEST(GlassesBeforeStartUp, EveryFunctionAnswersWithoutAService) {
    // The fixture is not used, so shutdown leaves the library with no service for every call
    // below.
    ASSERT_EQ(q7_shutdown(), Q7_SUCCESS);
    auto info = clientInfo();
    auto identifier = text("");
    auto param = std::make_unique<Q7_Param>();
    Q7_Hmd hmd = 77;
    Q7_HmdPose pose;
    Q7_FrameInfo frame{};
    EXPECT_EQ(q7_sysReserveHmd(text("glasses").get(), info.get(), &hmd), Q7_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(hmd, 0u);
    EXPECT_EQ(q7_hmdConnect(1, nullptr), Q7_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(q7_hmdCheckConnection(1), Q7_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(q7_hmdGetIdentifier(1, identifier.get()), Q7_ERROR_SERVICE_UNAVAILABLE);
    q7_hmdRelease(1);
    EXPECT_EQ(q7_hmdGetPose(1, &pose), Q7_ERROR_SERVICE_UNAVAILABLE);
    // The frame argument is checked before the service, so null still gives INVALID_ARGUMENT.
    EXPECT_EQ(q7_hmdSendFrame(1, nullptr), Q7_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(q7_hmdSendFrame(1, &frame), Q7_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(q7_hmdGetParam(1, Q7_PARAM_HMD_IPD, param.get()), Q7_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(q7_sysGetParam(Q7_PARAM_SYS_DUMMY, param.get()), Q7_ERROR_SERVICE_UNAVAILABLE);
    std::uint16_t count = 77;
    // The change query and the game-board size need no service: both succeed and are answered
    // locally.
    EXPECT_EQ(q7_hmdGetChangedParams(1, nullptr, 0, &count), Q7_SUCCESS);
    EXPECT_EQ(count, 0);
    Q7_GameboardSize size{};
    EXPECT_EQ(q7_sysGetGameboardSize(Q7_GAMEBOARD_LONG, &size), Q7_SUCCESS);
    EXPECT_EQ(size.extentY, 0.96667f);
}

// ---- Pose -------------------------------------------------------------------

TEST_F(GlassesTest, PosesInHostTimeWithTheRotationReordered) {
    // This puts the glasses' clock 777 s ahead of the host, so a pose stamped with device time
    // would be far off the host time checked below.
    simglasses_setClock(glasses.id(), 777000000000, 75, 0);
    const Q7_Hmd hmd = connected();

    Q7_HmdPose pose;
    // The 0xEE fill makes it visible that the call writes the whole record as zeros before any
    // pose has arrived.
    std::memset(&pose, 0xEE, sizeof pose);
    ASSERT_EQ(q7_hmdGetPose(hmd, &pose), Q7_SUCCESS);
    const Q7_HmdPose zero{};
    EXPECT_EQ(std::memcmp(&pose, &zero, sizeof pose), 0) << "before the first pose";

    // The test waits for the first control transfer before starting poses.
    ASSERT_TRUE(waitFor([&] { return glasses.stats().controlTransfers >= 1; }, 3s));
    const double rate = 200;
    simglasses_setPoseRate(glasses.id(), rate);
    // Packet z carries the glasses' sequence number: z = sequence / 2^20.
    std::uint64_t last = 0;
    int checked = 0;
    // At most 50 rounds; each round waits for a pose with a higher sequence number than the last,
    // and the loop stops after 5 checked poses.
    for (int i = 0; i < 50 && checked < 5; ++i) {
        ASSERT_TRUE(waitFor(
            [&] {
                return q7_hmdGetPose(hmd, &pose) == Q7_SUCCESS &&
                       static_cast<std::uint64_t>(std::ldexp(pose.position[2], 20)) > last;
            },
            2s));
        last = static_cast<std::uint64_t>(std::ldexp(pose.position[2], 20));
        // A negative value would mean the simulator knows no completion time for that sequence.
        const std::int64_t completed = simglasses_poseCompletionTime(glasses.id(), last);
        ASSERT_GE(completed, 0);
        // Host time, not the glasses' clock (which is 777 s ahead): one clock
        // exchange on a loaded machine is off by its own round trip at most.
        EXPECT_LT(std::fabs(static_cast<double>(pose.timestamp) - static_cast<double>(completed)), 5e6);
        // t is the sequence number divided by the rate, in seconds. Example: sequence 400 at 200
        // Hz gives t = 2 s, angle = 0.5·sin(π) = 0, so the expected rotation is (1, 0, 0, 0) and
        // position[0] is 0.05·sin(2π) = 0.
        const double t = static_cast<double>(last) / rate;
        const double angle = 0.5 * std::sin(2 * 3.14159265358979323846 * 0.25 * t);
        EXPECT_NEAR(pose.rotation[0], std::cos(angle / 2), 1e-4);  // w first
        EXPECT_NEAR(pose.rotation[1], 0, 1e-6);
        EXPECT_NEAR(pose.rotation[2], std::sin(angle / 2), 1e-4);
        EXPECT_NEAR(pose.rotation[3], 0, 1e-6);
        EXPECT_NEAR(pose.position[0], 0.05 * std::sin(2 * 3.14159265358979323846 * 0.5 * t), 1e-5);
        EXPECT_EQ(pose.position[1], 1.5f);
        EXPECT_EQ(pose.gameboardType, Q7_GAMEBOARD_SQUARE);
        ++checked;
    }
    EXPECT_EQ(checked, 5);

    // Asked again before a newer pose: the same pose.
    simglasses_setPoseRate(glasses.id(), 0);
    Q7_HmdPose again;
    ASSERT_TRUE(waitFor(
        [&] {
            Q7_HmdPose newer;
            q7_hmdGetPose(hmd, &newer);
            q7_hmdGetPose(hmd, &again);
            return std::memcmp(&newer, &again, sizeof again) == 0;
        },
        2s));

    // The glasses' time that matches the host's current time, so the injected pose is dated now.
    const std::uint64_t deviceNow = simglasses_deviceTimeAt(glasses.id(), simglasses_hostTimeNs());
    glasses.inject(testsupport::posePacket(deviceNow, 1, 0, 0, 0, 0.25f, 1.5f, -2.0f, 2));
    // The injected pose is recognised by its position[0] of 0.25; the checks below read its other
    // fields back, board kind 2 included.
    ASSERT_TRUE(waitFor([&] { return q7_hmdGetPose(hmd, &pose) == Q7_SUCCESS && pose.position[0] == 0.25f; }, 2s));
    EXPECT_EQ(pose.gameboardType, Q7_GAMEBOARD_LONG);
    EXPECT_EQ(pose.rotation[0], 1.0f);
    EXPECT_EQ(pose.position[2], -2.0f);
}

// A pose's host time is when the glasses measured it, not when it arrived: a pose
// sent 30 ms (or 250 ms) after it was measured is dated that far back, within the
// clock model's error (an accepted exchange lasts at most 1 ms: half of that for
// the offset, as much again for the fitted trend). Until the first exchange's
// model is published a pose takes its arrival time, so a pose is sent after each
// exchange until one is dated by its device time; from then on every one is.
TEST_F(GlassesTest, PosesTakeTheHostTimeOfTheirDeviceTime) {
    simglasses_setClock(glasses.id(), 777000000000, 75, 0);
    const Q7_Hmd hmd = connected();
    Q7_HmdPose pose;
    float marker = 0;
    // How far (ms) the host time of a pose measured `ago` before it is sent lies from that moment.
    const auto errorMs = [&](std::uint64_t ago) {
        const std::uint64_t measured = simglasses_hostTimeNs() - ago;
        // Each injected pose gets a new position[0] marker, so the wait can tell it from earlier
        // poses.
        marker += 1;
        glasses.inject(testsupport::posePacket(simglasses_deviceTimeAt(glasses.id(), measured), 1, 0, 0, 0, marker,
                                               1.5f, 0));
        if (!waitFor([&] { return q7_hmdGetPose(hmd, &pose) == Q7_SUCCESS && pose.position[0] == marker; }, 2s)) {
            return 1e9;
        }
        return (static_cast<double>(pose.timestamp) - static_cast<double>(measured)) / 1e6;
    };
    double first = 1e9;
    // After each of up to 5 exchanges, the test sends a pose measured 30 ms earlier. It stops once
    // one is dated within 2 ms of that moment.
    for (std::uint64_t exchanges = 1; exchanges <= 5 && std::fabs(first) >= 2.0; ++exchanges) {
        ASSERT_TRUE(waitFor([&] { return glasses.stats().controlTransfers >= exchanges; }, 3s));
        first = errorMs(30'000'000);
    }
    EXPECT_LT(std::fabs(first), 2.0) << "no pose was dated by its device time";
    EXPECT_LT(std::fabs(errorMs(30'000'000)), 2.0);
    // 250 ms back must be dated as well as 30 ms: the error must not grow with the delay.
    EXPECT_LT(std::fabs(errorMs(250'000'000)), 2.0);
}

}  // namespace
