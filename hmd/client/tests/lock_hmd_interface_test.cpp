// Lock and open against the stand-in host service and the simulated glasses: the
// service duplicates its device object into this process with the lock reply,
// and the simulated glasses accept any handle on that object as theirs. On every
// path the handle the reply brought must end up closed or owned by the running
// interface; the object's handle count tells.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "hmd/client/windows/lock_hmd_interface.h"
#include "host/proto/text_field.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_for.h"

namespace {

using namespace std::chrono_literals;
namespace stand = standins::host_service;
using host::service::ClientError;

using testsupport::waitFor;

// Sets up a host service that knows one pair of glasses, "glasses-1", and links the simulated
// glasses to the service's device object. It waits up to 3 s for the client's broadcast
// connection, then records the handle count on that object as the baseline. Each test calls
// lock(), which sends the request with this process's id. A successful lock returns an interface
// whose held handle raises the count by one, and every failing path must leave the count at the
// baseline. TearDown drops the client and then checks that no interface is still open on the
// glasses.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT in SetUp stops the test here, so no later step runs without simulated glasses.
        ASSERT_TRUE(glasses.created());
        auto started = stand::HostService::start();
        ASSERT_TRUE(started) << started.error().message();
        service = std::move(started).value();
        service->model().setGlasses({{2, "glasses-1", "first pair"}});
        // From here on the simulated glasses treat any handle on the service's device object as
        // their own, which is what lets a handle from the lock reply be opened.
        simglasses_attachHandle(glasses.id(), service->deviceEvent());
        simglasses_setSerial(glasses.id(), L"LOCKED-01");
        client = host::service::ServiceClient::create();
        ASSERT_TRUE(waitFor([&] { return client->broadcastConnected(); }, 3s));
        // Taken after all setup so that later comparisons measure only what a lock adds or leaves
        // behind.
        baseline = handles();
        // The reply overwrites this field on success; the refusal test checks it still reads
        // "glasses-1" afterwards.
        host::proto::setTextField(request.glassesId, "glasses-1");
        request.processId = GetCurrentProcessId();
    }
    void TearDown() override {
        client.reset();
        EXPECT_EQ(glasses.stats().openInterfaces, 0u);
    }
    // Open handles on the service's device object, in every process.
    std::uint32_t handles() const { return simglasses_handleCount(service->deviceEvent()); }
    auto lock() { return host::service::lockHmdInterface(client, request); }
    // The failure lines (the service client also reports its connections).
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            // Level 3 marks the failure lines; other levels, such as the client's connection
            // reports, are skipped.
            if (line.level == 3) out.push_back(line.text);
        }
        return out;
    }

    testsupport::LogCapture log;
    standins::SimulatedGlasses glasses;
    std::unique_ptr<stand::HostService> service;
    std::unique_ptr<host::service::ServiceClient> client;
    host::proto::HmdLockRequest0Packet request{};
    std::uint32_t baseline = 0;
};

TEST_F(LockTest, LocksAndOpens) {
    auto hmd = lock();
    ASSERT_TRUE(hmd) << hmd.error().message();
    EXPECT_EQ((*hmd)->serialNumber(), "LOCKED-01");
    EXPECT_TRUE((*hmd)->connected());
    EXPECT_EQ(host::proto::textFieldString(request.glassesId), "glasses-1");
    // While the interface lives it keeps exactly one handle, the one the reply brought; resetting
    // it must bring the count back down.
    EXPECT_EQ(handles(), baseline + 1) << "the interface holds the handed-over handle";
    hmd->reset();
    EXPECT_EQ(handles(), baseline);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(LockTest, TheReplyNamesTheGlasses) {
    const std::string longId = "a-glasses-id-much-longer-than-thirty-one-characters";
    service->model().setLockedId(longId);
    auto hmd = lock();
    ASSERT_TRUE(hmd) << hmd.error().message();
    // The field keeps 31 characters and a NUL, so the 51-character id comes back as its first 31
    // characters.
    EXPECT_EQ(host::proto::textFieldString(request.glassesId), longId.substr(0, 31));
    EXPECT_EQ(request.glassesId[31], '\0');
}

TEST_F(LockTest, AnIdFillingItsWholeFieldIsReadWithinIt) {
    // A reply whose id has no NUL: 32 characters, then the handle field.
    HANDLE mine = nullptr;
    // A real duplicate in this process lets the hand-built reply carry a handle the interface can
    // open and later close, so the count can return to baseline.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), service->deviceEvent(), GetCurrentProcess(), &mine, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    const std::string full(32, 'Z');
    stand::Bytes payload = stand::encodeLockResult(0, "", reinterpret_cast<std::uint64_t>(mine));
    // Bytes from offset 2 hold the id field. Writing 32 'Z's leaves it without a NUL, and the read
    // must still stop inside the field: 31 'Z's plus a terminator.
    std::copy(full.begin(), full.end(), payload.begin() + 2);
    service->model().pushFault(stand::Fault::rawReply(stand::message(stand::kLock, payload)));
    auto hmd = lock();
    ASSERT_TRUE(hmd) << hmd.error().message();
    EXPECT_EQ(host::proto::textFieldString(request.glassesId), std::string(31, 'Z'));
    hmd->reset();
    EXPECT_EQ(handles(), baseline);
}

TEST_F(LockTest, RefusalsCloseTheHandle) {
    struct Case {
        std::uint16_t status;
        std::error_code code;
        bool logged;
    } cases[] = {
        {13, make_error_code(ClientError::ReserveSucceeded), false},
        {3, make_error_code(ClientError::Unavailable), true},
        {14, make_error_code(ClientError::UnknownServiceError), true},
    };
    // Each case pairs a refusing status with the expected error and with whether a "Failed to
    // lock" line is logged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Clearing the log per case keeps one case's lines out of the next case's checks.
        log.clear();
        service->model().setLockStatus(c.status);
        auto hmd = lock();
        ASSERT_FALSE(hmd);
        EXPECT_EQ(hmd.error(), c.code);
        EXPECT_EQ(log.contains("Failed to lock HMD interface"), c.logged);
        if (!c.logged) {
            EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
        }
        EXPECT_EQ(host::proto::textFieldString(request.glassesId), "glasses-1");
        // A refusal reply still brings a handle, and it must be closed before lock() returns.
        EXPECT_EQ(handles(), baseline);
        EXPECT_EQ(glasses.stats().openInterfaces, 0u);
    }
}

// INVALID_HANDLE_VALUE, and the pseudo-handles that stand for the receiver
// itself (thread, session, tokens), are no device handle.
TEST_F(LockTest, AnInvalidHandleFailsTheOpen) {
    // The values -6 through -1, taken as handles, must each be refused with invalid_argument.
    // Exactly three failure lines must appear, in this order.
    for (std::int64_t value = -6; value <= -1; ++value) {
        SCOPED_TRACE(value);
        log.clear();
        const stand::Bytes payload = stand::encodeLockResult(0, "glasses-1", static_cast<std::uint64_t>(value));
        service->model().pushFault(stand::Fault::rawReply(stand::message(stand::kLock, payload)));
        auto hmd = lock();
        ASSERT_FALSE(hmd);
        EXPECT_EQ(hmd.error(), std::errc::invalid_argument);
        const auto texts = errors();
        ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
        EXPECT_NE(texts[0].find("tried to open device glasses-1 with invalid handle"), std::string::npos) << texts[0];
        EXPECT_NE(texts[1].find("error opening interface"), std::string::npos);
        EXPECT_NE(texts[2].find("Failed to create HMD interface"), std::string::npos);
        EXPECT_EQ(handles(), baseline);
    }
}

TEST_F(LockTest, AHandleThatLeadsToNoGlassesIsClosed) {
    // The extra glasses exist but do not own the service's object, and destroying the first
    // glasses leaves the reply's handle leading to no glasses.
    standins::SimulatedGlasses other;  // the service's object is not these glasses'
    simglasses_destroy(glasses.id());  // ...and no longer those either
    // Re-read after these changes, so the final check covers only what the lock itself does.
    baseline = handles();
    auto hmd = lock();
    ASSERT_FALSE(hmd);
    EXPECT_EQ(hmd.error(), std::errc::invalid_argument);
    EXPECT_TRUE(log.contains("Invalid target for initialize glasses-1"));
    EXPECT_TRUE(log.contains("Failed to create HMD interface"));
    EXPECT_EQ(handles(), baseline);
}

TEST_F(LockTest, UnpluggedGlassesFailTheOpen) {
    // The object still exists, but opening unplugged glasses must fail with no_such_device and
    // close the handle.
    simglasses_unplug(glasses.id());
    auto hmd = lock();
    ASSERT_FALSE(hmd);
    EXPECT_EQ(hmd.error(), std::errc::no_such_device);
    EXPECT_TRUE(log.contains("Failed to create HMD interface"));
    EXPECT_EQ(handles(), baseline);
}

TEST_F(LockTest, ServiceErrorsAndSilence) {
    service->model().pushFault(stand::Fault::error(7));
    auto refused = lock();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(log.contains("Failed to lock HMD interface"));
    EXPECT_EQ(handles(), baseline);

    log.clear();
    // The reply is held back for 1500 ms, so lock() returning within 1400 ms shows the client
    // stops waiting before the reply comes.
    service->model().pushFault(stand::Fault::slow(1500ms));
    const auto start = std::chrono::steady_clock::now();
    auto late = lock();
    ASSERT_FALSE(late);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_TRUE(log.contains("Failed to lock HMD interface"));
}

TEST_F(LockTest, NoClient) {
    // With no client, lockHmdInterface must fail with not_connected instead of sending anything.
    client.reset();
    auto hmd = lock();
    EXPECT_EQ(hmd.error(), std::errc::not_connected);
}

}  // namespace
