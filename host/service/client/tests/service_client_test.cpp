// The service client against the stand-in host service running in this process,
// over the real named pipes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "host/proto/proto.h"
#include "host/service/client/service_client.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/pipes/pipe_end.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_for.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using host::service::ServiceClient;
using standins::host_service::Fault;
using standins::host_service::HostService;
namespace proto = host::proto;
namespace stand = standins::host_service;

// Request ids used by these tests. kList shows up as the last two header bytes, 0x10 0x00, of a
// list request.
constexpr std::uint16_t kList = 0x1000;
constexpr std::uint16_t kSetting = 0x1301;
constexpr std::uint16_t kLock = 0x3000;

// Elapsed whole milliseconds since start, used for the timing bounds.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

using testsupport::waitFor;

std::unique_ptr<HostService> startService(stand::Options options = {}) {
    auto service = HostService::start(options);
    if (!service) ADD_FAILURE() << "stand-in did not start: " << service.error().message();
    return service ? std::move(*service) : nullptr;
}

// Counts captured lines at level 3. The tests treat these as failure lines that normal flow must
// not produce.
int errorLines(const testsupport::LogCapture& log) {
    int n = 0;
    for (const auto& l : log.lines()) n += l.level == 3;
    return n;
}

class ServiceClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = startService();
        ASSERT_TRUE(service);
        // The list tests expect these two ids, in this order.
        service->model().setGlasses({{2, "alpha-01", "first"}, {3, "beta-02", "second"}});
        client = ServiceClient::create();
        // Up to 3 s for the client's listener to connect to the broadcast pipe.
        ASSERT_TRUE(waitFor([&] { return client->broadcastConnected(); }, 3s)) << "listener never connected";
        // Broadcasts go only to clients the service has seen connect.
        ASSERT_TRUE(service->waitForBroadcastClients(1, 3s));
    }
    void TearDown() override {
        // The client is destroyed before the service it talks to.
        client.reset();
        service.reset();
    }

    core::Result<void> list(proto::GetConnectedDevices0Packet& reply) {
        // The reply is zeroed first, so every field checked afterwards comes from this call's
        // reply.
        reply = {};
        return client->transact(kList, proto::EmptyRequest{}, reply, host::service::pipeTransport(*client),
                                host::service::kRequestTimeout);
    }
    core::Result<void> setting(const std::string& path, proto::Setting0Packet& reply) {
        proto::Setting0Packet request{};
        proto::setTextField(request.path, path);
        request.type = proto::kSettingFloat;
        reply = {};
        return client->transact(kSetting, request, reply, host::service::pipeTransport(*client),
                                host::service::kRequestTimeout);
    }
    // Sends the glasses id and this process's id. requestHandle decodes the reply's handle with
    // decodeHmdLockHandle under kHandleRequestTimeout rather than kRequestTimeout.
    core::Result<utils::handle::UniqueHandle> lock(const std::string& id, proto::HmdLockResult0Packet& reply) {
        proto::HmdLockRequest0Packet request{};
        proto::setTextField(request.glassesId, id);
        request.processId = GetCurrentProcessId();
        reply = {};
        return host::service::requestHandle(client, kLock, request, reply, host::service::decodeHmdLockHandle,
                                            host::service::kHandleRequestTimeout);
    }
    // A list request that must succeed with the stand-in's two glasses.
    void expectListWorks(const char* context) {
        proto::GetConnectedDevices0Packet reply{};
        auto result = list(reply);
        ASSERT_TRUE(result.ok()) << context << ": " << result.error().message();
        EXPECT_EQ(reply.count, 2) << context;
        EXPECT_STREQ(reply.devices[0].id, "alpha-01") << context;
        EXPECT_STREQ(reply.devices[1].id, "beta-02") << context;
    }

    std::unique_ptr<HostService> service;
    std::unique_ptr<ServiceClient> client;
};

// Beyond the reply, this checks the exact bytes the service received for the request.
TEST_F(ServiceClientTest, ListRoundTripSendsTheRequestHeader) {
    expectListWorks("list");
    const auto received = service->model().received();
    ASSERT_EQ(received.size(), 1u);
    // Major 0, minor 1, patch 0, flags 0, id 0x1000.
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x10, 0x00};
    EXPECT_EQ(received[0].message, expected);
}

TEST_F(ServiceClientTest, SettingRoundTrip) {
    service->model().setSetting({"hmd.params.ipd.value.alpha-01", proto::kSettingFloat, "", 0, 64.25});
    proto::Setting0Packet reply{};
    ASSERT_TRUE(setting("hmd.params.ipd.value.alpha-01", reply).ok());
    EXPECT_EQ(reply.type, proto::kSettingFloat);
    EXPECT_EQ(reply.floatValue, 64.25);
    const auto received = service->model().received();
    ASSERT_EQ(received.size(), 1u);
    // A setting request is the 16-byte header plus a 539-byte payload, and payload byte 261
    // carries the type.
    ASSERT_EQ(received[0].message.size(), 16u + 539u);
    EXPECT_EQ(received[0].message[16 + 261], proto::kSettingFloat);
}

struct FaultCase {
    const char* name;
    std::vector<Fault> faults;
    std::error_code expected;  // empty: the call still succeeds
    const char* logged;        // a level-3 line that must appear, or nullptr for none
    std::chrono::milliseconds maxDuration;
};

// Each case scripts faults and then runs one list call. It checks the call's duration, error and
// log. It then clears the faults and sends a setting probe with its own reply value, followed by a
// list. The probe proves no leftover bytes of the faulty reply are read as a later request's
// reply.
TEST_F(ServiceClientTest, ScriptedFaultsEndWithTheirErrorAndTheNextRequestGetsItsOwnReply) {
    // In "dropped every time", 20000 drops ensure every resend is dropped until the deadline.
    // "reply too slow" holds the reply 1500 ms but must fail within 1000 ms. "payload cut short"
    // sends 116 bytes: the header passes and the payload decode fails.
    const std::vector<FaultCase> cases = {
        {"dropped once, resent", {Fault::drop()}, {}, nullptr, 800ms},
        {"dropped every time", std::vector<Fault>(20000, Fault::drop()), utils::pipe::Error::Timeout, nullptr, 1200ms},
        {"error code 1", {Fault::error(1)}, host::service::Error::ClientProtocolIncompatible, nullptr, 500ms},
        {"error code 3", {Fault::error(3)}, host::service::Error::RequestIdUnknown, nullptr, 500ms},
        {"error code 4", {Fault::error(4)}, host::service::Error::DeviceNotFound, nullptr, 500ms},
        {"error code 2", {Fault::error(2)}, host::service::ClientError::UnknownServiceError,
         "Service error 0x2 is unknown [RequestID:0x1000] [ProtoVer:0.1.0]", 500ms},
        {"error flag without code", {Fault::rawReply(stand::encodeHeader({0, 1, 0, 1, 0, kList}))},
         host::service::Error::InvalidPacketHeader, "Error reply too short", 500ms},
        {"major version 1", {Fault::wrongMajor()}, host::service::Error::ServerProtocolIncompatible, nullptr, 500ms},
        {"reply of 10 bytes", {Fault::shortReply(10)}, host::service::Error::InvalidPacketHeader,
         "Header too small (0xa < 0x10)", 500ms},
        {"payload cut short", {Fault::shortReply(16 + 100)}, std::make_error_code(std::errc::invalid_argument),
         "Failed to decode packet [Request ID: 0x1000]", 500ms},
        {"reply longer than the read capacity", {Fault::oversizedReply(3000)}, utils::pipe::Error::OverflowOnRead,
         "Read overflow", 500ms},
        {"reply too slow", {Fault::slow(1500ms)}, utils::pipe::Error::Timeout, nullptr, 1000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears any faults left by the previous case, such as unused drops from the 20000.
        service->model().clearFaults();
        for (const auto& f : c.faults) service->model().pushFault(f);
        testsupport::LogCapture log;
        proto::GetConnectedDevices0Packet reply{};
        const auto start = Clock::now();
        auto result = list(reply);
        const auto took = since(start);
        EXPECT_LE(took, c.maxDuration);
        if (!c.expected) {
            EXPECT_TRUE(result.ok()) << result.error().message();
        } else {
            ASSERT_TRUE(result.isError());
            EXPECT_EQ(result.error(), c.expected) << result.error().message();
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        } else {
            EXPECT_EQ(errorLines(log), 0);
        }
        // Cleared again before the probe, since a timed-out case may leave scripted faults
        // unconsumed.
        service->model().clearFaults();
        // A different request next: it must not read what is left of the faulty reply.
        service->model().setSetting({"probe", proto::kSettingInteger, "", 0x5151, 0.0});
        proto::Setting0Packet probe{};
        auto probeResult = setting("probe", probe);
        ASSERT_TRUE(probeResult.ok()) << probeResult.error().message();
        EXPECT_EQ(probe.integerValue, 0x5151);
        expectListWorks("after the fault");
    }
}

// An interrupt while a request waits for its reply ends that request at once;
// the request pipe is dropped, so the late reply is never taken for the next
// request's, which connects again.
TEST_F(ServiceClientTest, InterruptEndsARequestInFlightAndTheNextOneReconnects) {
    // The pipe is connected first, so the reconnect line checked later can only come from the next
    // request.
    expectListWorks("before");  // the request pipe is connected
    service->model().clearReceived();
    // The reply is delayed 1500 ms, longer than the 1000 ms the interrupted request may take.
    service->model().pushFault(Fault::slow(1500ms));
    testsupport::LogCapture log;
    const auto start = Clock::now();
    // The request blocks, so it runs on another thread while this one interrupts it.
    auto inFlight = std::async(std::launch::async, [&] {
        proto::GetConnectedDevices0Packet reply{};
        return list(reply);
    });
    // Waits until the service has received the request, so the interrupt lands while the client
    // waits for the reply.
    ASSERT_TRUE(waitFor([&] { return service->model().receivedCount(kList) == 1; }, 2s));
    ASSERT_TRUE(client->interrupt());
    ASSERT_EQ(inFlight.wait_for(2s), std::future_status::ready);
    auto result = inFlight.get();
    // The limit is under the 1500 ms delay, so passing shows the request did not wait for the
    // reply.
    EXPECT_LT(since(start), 1000ms) << "the request waited for its reply";
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error(), utils::pipe::Error::Interrupted);
    EXPECT_TRUE(log.contains("Failed to transact pipe"));

    // Cleared so "Connected unicast pipe" can only come from the probe below.
    log.clear();
    service->model().setSetting({"probe", proto::kSettingInteger, "", 0x5151, 0.0});
    proto::Setting0Packet probe{};
    auto probeResult = setting("probe", probe);
    ASSERT_TRUE(probeResult.ok()) << probeResult.error().message();
    EXPECT_EQ(probe.integerValue, 0x5151);
    EXPECT_TRUE(log.contains("Connected unicast pipe")) << "the next request did not connect again";
    expectListWorks("after the interrupt");
}

// After the service drops the broadcast clients, requests made before the listener is back may
// fail, but only with not_connected.
TEST_F(ServiceClientTest, ListenerReconnectsWhenTheServiceDropsTheBroadcastPipe) {
    testsupport::LogCapture log;
    service->dropBroadcastClients();
    // The service is still there, so the listener connects again at once; a
    // request in the gap is refused with not_connected, never left waiting.
    proto::GetConnectedDevices0Packet reply{};
    const auto start = Clock::now();
    // Keeps sending list requests until the listener logs its reconnection or 2 s pass.
    while (!log.contains("Connected broadcast pipe") && since(start) < 2s) {
        auto result = list(reply);
        if (result.isError()) {
            EXPECT_EQ(result.error(), std::errc::not_connected);
        }
    }
    EXPECT_TRUE(log.contains("Connected broadcast pipe"));
    ASSERT_TRUE(service->waitForBroadcastClients(1, 2s));
    expectListWorks("after the broadcast pipe came back");
    // Neither the drop nor the refused requests may produce a level-3 line.
    EXPECT_EQ(errorLines(log), 0);
}

// With no service, each of three requests, 300 ms apart, must fail with not_connected within 50
// ms.
TEST(ServiceClientNoService, RefusesWithoutWaitingThenWorksOnceTheServiceStarts) {
    testsupport::LogCapture log;
    auto client = ServiceClient::create();
    proto::GetConnectedDevices0Packet reply{};
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        auto result = client->transact(kList, proto::EmptyRequest{}, reply, host::service::pipeTransport(*client),
                                       host::service::kRequestTimeout);
        EXPECT_LE(since(start), 50ms);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error(), std::errc::not_connected);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(errorLines(log), 0) << "an absent service is normal flow";

    // The service starts only after the failures. The client must find it without being recreated.
    auto service = startService();
    ASSERT_TRUE(service);
    service->model().setGlasses({{2, "late", ""}});
    const auto start = Clock::now();
    ASSERT_TRUE(waitFor([&] { return client->broadcastConnected(); }, 3s));
    // The listener looks again every 500 ms.
    EXPECT_LE(since(start), 1500ms);
    auto result = client->transact(kList, proto::EmptyRequest{}, reply, host::service::pipeTransport(*client),
                                   host::service::kRequestTimeout);
    ASSERT_TRUE(result.ok()) << result.error().message();
    // "late" exists only in the new service's model, so the reply came from it.
    EXPECT_STREQ(reply.devices[0].id, "late");
}

// A list request to a service that serves broadcasts but whose request pipe is
// of no use ends with Timeout at its deadline, without a failure line. Returns
// the lines the request logged.
std::vector<std::string> listTimesOutWithoutALine() {
    // A new client per call. Its listener must connect first, proving the service is up even
    // though requests cannot succeed.
    auto client = ServiceClient::create();
    EXPECT_TRUE(waitFor([&] { return client->broadcastConnected(); }, 3s));
    testsupport::LogCapture log;
    proto::GetConnectedDevices0Packet reply{};
    const auto start = Clock::now();
    auto result = client->transact(kList, proto::EmptyRequest{}, reply, host::service::pipeTransport(*client),
                                   host::service::kRequestTimeout);
    const auto took = since(start);
    if (!result.isError()) {
        ADD_FAILURE() << "the request succeeded";
        // Returns the captured texts even on unexpected success.
        return log.texts();
    }
    EXPECT_EQ(result.error(), utils::pipe::Error::Timeout);
    // At least 450 ms shows the client kept trying rather than failing at once. At most 1000 ms
    // shows it stopped at its deadline.
    EXPECT_GE(took, 450ms);
    EXPECT_LE(took, 1000ms);
    EXPECT_EQ(errorLines(log), 0);
    return log.texts();
}

TEST(ServiceClientNoRequestPipe, RetriesUntilTheDeadlineWithoutALine) {
    stand::Options options;
    options.unicast = false;
    auto service = startService(options);
    ASSERT_TRUE(service);
    listTimesOutWithoutALine();
}

// A request pipe whose service never reads: the request cannot even be written
// within its deadline.
TEST(ServiceClientUnreadRequestPipe, TheWriteTimesOutWithinTheDeadline) {
    stand::Options options;
    options.unicast = false;
    auto service = startService(options);
    ASSERT_TRUE(service);
    // One instance that takes nothing in: a write waits until the server reads.
    auto instance = standins::pipes::createServerInstance(stand::kUnicastName, 1, true, 0);
    ASSERT_TRUE(instance) << instance.error().message();
    // Keeps the deaf instance open for the whole test, so the client's request pipe reaches it.
    standins::pipes::PipeEnd deaf(std::move(*instance));
    const auto lines = listTimesOutWithoutALine();
    // The client's captured lines must include this text, even though no level-3 line is allowed.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TIMEOUT ON WRITE"), lines.end());
    // A read with timeout 0 that fails shows nothing reached the instance.
    EXPECT_FALSE(deaf.readMessage(0).ok()) << "the timed-out request arrived after all";
}

TEST(ServiceClientRestart, FailsCleanlyWhileTheServiceIsGoneAndRecoversWhenItReturns) {
    auto service = startService();
    ASSERT_TRUE(service);
    service->model().setGlasses({{2, "one", ""}});
    auto client = ServiceClient::create();
    ASSERT_TRUE(waitFor([&] { return client->broadcastConnected(); }, 3s));
    proto::GetConnectedDevices0Packet reply{};
    auto call = [&] {
        return client->transact(kList, proto::EmptyRequest{}, reply, host::service::pipeTransport(*client),
                                host::service::kRequestTimeout);
    };
    ASSERT_TRUE(call().ok());

    // With the service gone, each of five calls must fail, each within 1000 ms.
    service.reset();
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        auto result = call();
        EXPECT_TRUE(result.isError());
        EXPECT_LE(since(start), 1000ms);
    }
    service = startService();
    ASSERT_TRUE(service);
    service->model().setGlasses({{2, "two", ""}});
    const auto back = Clock::now();
    std::error_code last;
    // Retries for up to 3 s and keeps the last error for the failure message.
    ASSERT_TRUE(waitFor(
        [&] {
            auto result = call();
            last = result.error();
            return result.ok();
        },
        3s))
        << "last error " << last << " " << last.message() << ", listener connected "
        << client->broadcastConnected() << ", service saw " << service->broadcastClients();
    // The client must recover within 1500 ms of the restart.
    EXPECT_LE(since(back), 1500ms);
    // "two" is set only in the new service, so the reply came from it.
    EXPECT_STREQ(reply.devices[0].id, "two");
}

// ---- Handle-carrying replies ------------------------------------------------

TEST_F(ServiceClientTest, LockDeliversAUsableHandle) {
    proto::HmdLockResult0Packet reply{};
    auto handle = lock("alpha-01", reply);
    ASSERT_TRUE(handle.ok()) << handle.error().message();
    ASSERT_TRUE(handle->valid());
    // The client's handle has a different value from the service's event, yet the checks below
    // show it reaches the same object.
    EXPECT_NE(handle->get(), service->deviceEvent());
    EXPECT_EQ(handle->kind(), utils::handle::UniqueHandle::InvalidValueIsInvalid);
    // The stand-in's device is a signalled event: the handle reaches that object.
    EXPECT_EQ(WaitForSingleObject(handle->get(), 0), WAIT_OBJECT_0);
    // Resetting through the client's handle leaves the service's event unsignalled, which proves
    // both handles name one object.
    ResetEvent(handle->get());
    EXPECT_EQ(WaitForSingleObject(service->deviceEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(service->deviceEvent());
    EXPECT_STREQ(reply.glassesId, "alpha-01");
}

TEST_F(ServiceClientTest, RefusedLocksCloseTheirHandles) {
    struct Case {
        std::uint16_t status;
        std::error_code expected;
    };
    const std::vector<Case> cases = {
        {13, host::service::ClientError::ReserveSucceeded},
        {3, host::service::ClientError::Unavailable},
        {14, host::service::ClientError::UnknownServiceError},
    };
    for (const auto& c : cases) {
        service->model().setLockStatus(c.status);
        proto::HmdLockResult0Packet reply{};
        testsupport::LogCapture log;
        auto handle = lock("alpha-01", reply);
        ASSERT_TRUE(handle.isError()) << c.status;
        EXPECT_EQ(handle.error(), c.expected);
        // Only status 14 is unknown to the client and logs its status in hex.
        EXPECT_EQ(log.contains("Service reports error : 0xe"), c.status == 14);
    }

    // A thousand refused locks must leave the process handle count unchanged, so each refused
    // reply's handle was closed.
    service->model().setLockStatus(14);
    DWORD before = 0;
    DWORD after = 0;
    {
        testsupport::LogCapture quiet;
        proto::HmdLockResult0Packet reply{};
        (void)lock("alpha-01", reply);  // any first-use allocations
        ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(lock("alpha-01", reply).isError());
        ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    }
    EXPECT_EQ(after, before);
}

// A failed reply of exactly the size of a handle reply carries no handle: its
// bytes where the handle would be are whatever the service put there, here the
// value of a live handle of this process, which the failed request must leave
// open.
TEST_F(ServiceClientTest, AFailedReplyOfAHandleReplysSizeClosesNothing) {
    // The subscription request id also used by the subscribe tests below.
    constexpr std::uint16_t kSubscribe = 0x2200;
    struct Case {
        const char* name;
        std::uint16_t requestId;
        bool errorFlag;  // else protocol major 1
        std::error_code expected;
    };
    const Case cases[] = {
        // The lock's handle field lies past the error code.
        {"error-flagged lock reply", kLock, true, host::service::Error::DeviceNotFound},
        // The subscription's overlaps it, which makes the code one the client does not know.
        {"error-flagged subscribe reply", kSubscribe, true, host::service::ClientError::UnknownServiceError},
        {"lock reply of protocol 1", kLock, false, host::service::Error::ServerProtocolIncompatible},
        {"subscribe reply of protocol 1", kSubscribe, false, host::service::Error::ServerProtocolIncompatible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A live event of this process; its value is planted where a reply's handle would be.
        HANDLE live = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(live, nullptr);
        const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(live));
        const bool lockReply = c.requestId == kLock;
        stand::Bytes bytes;
        if (c.errorFlag) {
            // An error reply with code 4, padded with zeros to the size of a handle reply.
            bytes = stand::errorMessage(c.requestId, 4);
            bytes.resize(stand::kHeaderSize + (lockReply ? stand::kLockResultSize : stand::kSubscribeReplySize), 0);
        } else {
            bytes = stand::message(c.requestId, lockReply ? stand::encodeLockResult(0, "alpha-01", 0)
                                                          : stand::encodeSubscribeReply(0, 0));
            // Byte 3 is the low byte of the big-endian major, so the reply reads as protocol 1.
            bytes[3] = 1;  // major version 1, big-endian
        }
        const std::size_t at =
            stand::kHeaderSize + (lockReply ? stand::kLockResultHandleOffset : stand::kSubscribeReplyHandleOffset);
        // Writes the 8-byte handle value least significant byte first at the handle field's
        // offset.
        for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        service->model().pushFault(Fault::rawReply(bytes));

        testsupport::LogCapture quiet;
        std::error_code error;
        if (lockReply) {
            proto::HmdLockResult0Packet reply{};
            auto handle = lock("alpha-01", reply);
            ASSERT_TRUE(handle.isError());
            error = handle.error();
        } else {
            proto::GenericSubscribe0Packet request{};
            proto::setTextField(request.glassesId, "alpha-01");
            request.processId = GetCurrentProcessId();
            auto pipe = host::service::subscribeStream(client, kSubscribe, request);
            ASSERT_TRUE(pipe.isError());
            error = pipe.error();
        }
        EXPECT_EQ(error, c.expected) << error.message();
        DWORD flags = 0;
        // GetHandleInformation still succeeding shows the live handle was not closed.
        EXPECT_TRUE(GetHandleInformation(live, &flags)) << "the failed request closed a handle of the client";
        // SetEvent succeeding shows the handle still reaches the event.
        EXPECT_TRUE(SetEvent(live));
        CloseHandle(live);
    }
    expectListWorks("after the failed replies");
}

TEST_F(ServiceClientTest, LockReplyOfAnotherSizeCarriesNoHandle) {
    // 66 bytes does not match the lock result size. The request still succeeds, but with no
    // handle.
    service->model().pushFault(Fault::oversizedReply(16 + 50));
    proto::HmdLockResult0Packet reply{};
    auto handle = lock("alpha-01", reply);
    ASSERT_TRUE(handle.ok()) << handle.error().message();
    EXPECT_FALSE(handle->valid());
}

// A handle value that stands for the receiver itself (the current process or
// thread, the session, the token pseudo-handles) is refused like no handle.
TEST(HandleReplies, PseudoHandlesAreNoHandle) {
    // The values -6 to -1 are passed as 64-bit unsigned. Both decoders succeed with invalid
    // handles. The lock handle's invalid value is INVALID_HANDLE_VALUE and the subscribe handle's
    // is nullptr.
    for (std::int64_t value = -6; value <= -1; ++value) {
        SCOPED_TRACE(value);
        const auto raw = static_cast<std::uint64_t>(value);
        const stand::Bytes lock = stand::encodeLockResult(0, "alpha-01", raw);
        auto locked = host::service::decodeHmdLockHandle(lock.data(), lock.size());
        ASSERT_TRUE(locked.ok());
        EXPECT_FALSE(locked->valid());
        EXPECT_EQ(locked->get(), INVALID_HANDLE_VALUE);
        const stand::Bytes subscribe = stand::encodeSubscribeReply(0, raw);
        auto subscribed = host::service::decodeSubscribeHandle(subscribe.data(), subscribe.size());
        ASSERT_TRUE(subscribed.ok());
        EXPECT_FALSE(subscribed->valid());
        EXPECT_EQ(subscribed->get(), nullptr);
    }
}

TEST_F(ServiceClientTest, APseudoHandleInASubscribeReplyOpensNothing) {
    proto::GenericSubscribe0Packet request{};
    proto::setTextField(request.glassesId, "alpha-01");
    request.processId = GetCurrentProcessId();
    std::vector<std::error_code> errors;
    // ~0 - 1 is -2 as a signed value.
    for (const std::uint64_t value : {std::uint64_t{0}, ~std::uint64_t{0} - 1}) {  // none, the current thread
        service->model().pushFault(Fault::rawReply(stand::message(0x2200, stand::encodeSubscribeReply(0, value))));
        testsupport::LogCapture log;
        auto pipe = host::service::subscribeStream(client, 0x2200, request);
        ASSERT_TRUE(pipe.isError());
        errors.push_back(pipe.error());
    }
    // A pseudo-handle must fail exactly as a zero handle does.
    EXPECT_EQ(errors[1], errors[0]) << "refused otherwise than no handle: " << errors[1].message();
}

TEST_F(ServiceClientTest, SubscribeStreamOpensTheStreamPipe) {
    proto::GenericSubscribe0Packet request{};
    proto::setTextField(request.glassesId, "alpha-01");
    request.processId = GetCurrentProcessId();
    auto pipe = host::service::subscribeStream(client, 0x2200, request);
    ASSERT_TRUE(pipe.ok()) << pipe.error().message();
    const auto streams = service->streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].requestId, 0x2200);
    EXPECT_EQ(streams[0].glassesId, "alpha-01");
    const char message[] = "wand state";
    // sizeof includes the terminating NUL, so the read length and STREQ both check the whole
    // message.
    streams[0].feed->push(std::vector<std::uint8_t>(message, message + sizeof message));
    // The buffer is sized to the pipe's maximum message size, which a single read may return.
    std::vector<char> buffer((*pipe)->maxMessageSize());
    auto read = (*pipe)->read(buffer.data(), buffer.size(), 1000ms);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, sizeof message);
    EXPECT_STREQ(buffer.data(), message);
}

TEST_F(ServiceClientTest, RefusedSubscriptionOpensNothing) {
    // Status 3 maps to Unavailable, as in the lock cases.
    service->model().setSubscribeStatus(3);
    proto::GenericSubscribe0Packet request{};
    proto::setTextField(request.glassesId, "alpha-01");
    request.processId = GetCurrentProcessId();
    auto pipe = host::service::subscribeStream(client, 0x2200, request);
    ASSERT_TRUE(pipe.isError());
    EXPECT_EQ(pipe.error(), host::service::ClientError::Unavailable);
    // The client closed the control pipe it was given: the peer sees it go.
    const auto streams = service->streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams[0].feed->waitClientShutdown(2000ms));
}

// ---- Broadcasts ------------------------------------------------------------

struct Recorded {
    // The handler runs on the listener's thread while the test reads the calls, so every access
    // takes the mutex.
    std::mutex mutex;
    std::vector<std::pair<std::uint16_t, std::string>> calls;
    void add(std::uint16_t id, const proto::Setting0Packet& p) {
        std::lock_guard lock(mutex);
        calls.emplace_back(id, proto::textFieldString(p.path));
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::pair<std::uint16_t, std::string> at(std::size_t i) {
        std::lock_guard lock(mutex);
        return calls.at(i);
    }
};

// Builds a broadcast with a chosen id, flags and major, so malformed ones can be sent raw.
stand::Bytes broadcastMessage(std::uint16_t id, std::uint8_t flags, std::uint32_t major, stand::Bytes payload) {
    stand::Header h;
    h.major = major;
    h.flags = flags;
    h.requestId = id;
    stand::Bytes b = stand::encodeHeader(h);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A setting payload with only the path set.
stand::Bytes settingPayload(const std::string& path) {
    stand::SettingRecord s;
    s.path = path;
    return stand::encodeSetting(s);
}

TEST_F(ServiceClientTest, SettingBroadcastReachesTheRegisteredHandlerAndReRegisteringReplaces) {
    Recorded first;
    Recorded second;
    client->setBroadcastHandler<proto::Setting0Packet>(
        kSetting, [&](std::uint16_t id, const proto::Setting0Packet& p) { first.add(id, p); });
    // Up to 2 s for the registered handler to receive the setting.
    service->broadcastSetting("hmd.params.ipd.value.alpha-01");
    ASSERT_TRUE(waitFor([&] { return first.size() == 1; }, 2s));
    EXPECT_EQ(first.at(0), std::make_pair(kSetting, std::string("hmd.params.ipd.value.alpha-01")));

    // Registering again for the same id replaces the handler: the next broadcast reaches only the
    // second.
    client->setBroadcastHandler<proto::Setting0Packet>(
        kSetting, [&](std::uint16_t id, const proto::Setting0Packet& p) { second.add(id, p); });
    service->broadcastSetting("dummy");
    ASSERT_TRUE(waitFor([&] { return second.size() == 1; }, 2s));
    EXPECT_EQ(second.at(0).second, "dummy");
    // The first handler still has one call, so it no longer receives broadcasts.
    EXPECT_EQ(first.size(), 1u);
}

// Each bad broadcast is followed by a good one. If the good one is the handler's first call, the
// bad one was dropped and the listener kept reading.
TEST_F(ServiceClientTest, MalformedAndUnknownBroadcastsAreDropped) {
    Recorded handler;
    client->setBroadcastHandler<proto::Setting0Packet>(
        kSetting, [&](std::uint16_t id, const proto::Setting0Packet& p) { handler.add(id, p); });
    struct Case {
        const char* name;
        stand::Bytes message;
        const char* logged;  // nullptr: dropped without a line
    };
    const std::vector<Case> cases = {
        {"unknown id", broadcastMessage(0x4242, 0, 0, settingPayload("x")), nullptr},
        {"flags 1", broadcastMessage(kSetting, 1, 0, settingPayload("x")), "Invalid broadcast status : 0x1"},
        {"shorter than a header", stand::Bytes(9, 0), "Broadcast too short"},
        {"setting payload cut short", broadcastMessage(kSetting, 0, 0, stand::Bytes(100, 0)),
         "Failed to decode packet [RequestID:0x1301]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        service->broadcast(c.message);
        service->broadcastSetting("after");
        ASSERT_TRUE(waitFor([&] { return handler.size() == 1; }, 2s));
        EXPECT_EQ(handler.at(0).second, "after");
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        } else {
            EXPECT_EQ(errorLines(log), 0);
        }
        // Cleared under the mutex, because the listener thread may still call the handler.
        std::lock_guard lock(handler.mutex);
        handler.calls.clear();
    }
    // None of the bad broadcasts made the listener disconnect.
    EXPECT_TRUE(client->broadcastConnected());
}

TEST_F(ServiceClientTest, ForeignMajorVersionReconnectsTheListener) {
    testsupport::LogCapture log;
    // Broadcasts may still arrive after the test's end: the handler lives as long
    // as the client holds it.
    auto recorded = std::make_shared<Recorded>();
    // Only a reference for the test's own reads; the client holds the shared pointer.
    Recorded& handler = *recorded;
    client->setBroadcastHandler<proto::Setting0Packet>(
        kSetting, [recorded](std::uint16_t id, const proto::Setting0Packet& p) { recorded->add(id, p); });
    // A broadcast of major 1 makes the listener log it and reconnect.
    service->broadcast(broadcastMessage(kSetting, 0, 1, settingPayload("ignored")));
    ASSERT_TRUE(waitFor([&] { return log.contains("Broadcast unreceivable"); }, 2s));
    ASSERT_TRUE(waitFor([&] { return log.contains("Connected broadcast pipe"); }, 2s));
    expectListWorks("after a foreign broadcast");
    // The service sends only to clients it has seen connect, which may lag the
    // client's own line: broadcast until one arrives.
    ASSERT_TRUE(waitFor(
        [&] {
            service->broadcastSetting("next");
            return handler.size() >= 1;
        },
        2s, 50ms));
    // The first call after the reconnect must be a "next" broadcast, not the dropped one.
    EXPECT_EQ(handler.at(0).second, "next");
}

// ---- Destruction -----------------------------------------------------------

// Destruction times of a loop: a destructor that waited out a back-off (500 ms
// or more) or a blocked read shows in the median and the maximum; a loaded
// machine's occasional slow thread start does not.
struct DestructionTimes {
    // check() requires a median of at most 100 ms and a maximum of at most 2000 ms. With 30
    // samples, the median is the 16th smallest.
    std::vector<std::chrono::milliseconds> times;
    void add(std::chrono::milliseconds t) { times.push_back(t); }
    void check() {
        ASSERT_FALSE(times.empty());
        std::sort(times.begin(), times.end());
        EXPECT_LE(times[times.size() / 2], 100ms) << "median";
        EXPECT_LE(times.back(), 2000ms) << "slowest";
    }
};

// Destroys clients at once or after a few milliseconds, so that some stop before
// their listener has started and some while it connects.
void checkDestructionRightAfterCreation() {
    DestructionTimes times;
    for (int i = 0; i < 30; ++i) {
        auto client = ServiceClient::create();
        // Odd rounds wait i milliseconds (1 to 29) before destruction, and even rounds destroy at
        // once.
        if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(i));
        const auto start = Clock::now();
        client.reset();
        times.add(since(start));
    }
    times.check();
}

TEST(ServiceClientDestruction, ReturnsPromptlyRightAfterCreation) { checkDestructionRightAfterCreation(); }

TEST(ServiceClientDestruction, ReturnsPromptlyWhileTheListenerIsBlocked) {
    auto service = startService();
    ASSERT_TRUE(service);
    DestructionTimes times;
    for (int i = 0; i < 20; ++i) {
        auto client = ServiceClient::create();
        // Waits until the listener is connected before destroying.
        ASSERT_TRUE(waitFor([&] { return client->broadcastConnected(); }, 3s));
        std::this_thread::sleep_for(10ms);  // into the blocking read
        const auto start = Clock::now();
        client.reset();
        times.add(since(start));
    }
    times.check();
}

TEST(ServiceClientDestruction, ReturnsPromptlyDuringTheLongBackOff) {
    // One broadcast instance, taken by a first client: the second client's
    // listener finds the pipe busy, logs it and backs off for five seconds.
    stand::Options options;
    // Only one broadcast pipe instance exists, so a second client cannot get one.
    options.broadcastInstances = 1;
    auto service = startService(options);
    ASSERT_TRUE(service);
    auto first = ServiceClient::create();
    // The first client now holds the only instance.
    ASSERT_TRUE(service->waitForBroadcastClients(1, 3s));
    testsupport::LogCapture log;
    auto second = ServiceClient::create();
    // This line shows the second client's listener found the pipe busy.
    ASSERT_TRUE(waitFor([&] { return log.contains("Failed to create client pipe"); }, 3s));
    // Lets the listener enter its back-off before destruction starts.
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    second.reset();
    // 2000 ms is well under the five-second back-off, so destruction must not wait it out.
    EXPECT_LE(since(start), 2000ms);
}

TEST(ServiceClientDestruction, ReturnsPromptlyRightAfterCreationWithAService) {
    // With a service running, early-destroyed listeners may be mid-connect rather than finding no
    // pipe.
    auto service = startService();
    ASSERT_TRUE(service);
    checkDestructionRightAfterCreation();
}

}  // namespace
