// Opening the HMD interface on a handed-over device handle, against the
// simulated glasses: the handle ends up owned by the interface or closed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hmd/client/windows/discover.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/log_capture.h"

namespace {

using utils::handle::UniqueHandle;

// Each test starts from created simulated glasses and must end with no interface open and the
// handle closed. The handle is either owned by the interface and closed with it, or closed on
// failure.
class DiscoverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(glasses.created()); }
    void TearDown() override {
        EXPECT_EQ(glasses.stats().openInterfaces, 0u);
        EXPECT_FALSE(glasses.handleOpen());
    }
    testsupport::LogCapture log;
    standins::SimulatedGlasses glasses;
};

TEST_F(DiscoverTest, OpensARunningInterface) {
    simglasses_setSerial(glasses.id(), L"Q7-SERIAL");
    auto hmd = hmd::client::createUsbHmdInterface(glasses.openHandle(), "glasses-1");
    ASSERT_TRUE(hmd) << hmd.error().message();
    EXPECT_EQ((*hmd)->serialNumber(), "Q7-SERIAL");
    EXPECT_TRUE(glasses.handleOpen());
    // Both threads run: the reader takes packets, the clock-sync thread asks for the time.
    ASSERT_TRUE(simglasses_waitForPendingReads(glasses.id(), 1, 2000));
    // The clock-sync thread's first control transfer is awaited by polling, up to 200 × 10 ms = 2
    // s, not by one fixed sleep.
    for (int i = 0; i < 200 && glasses.stats().controlTransfers == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(glasses.stats().controlTransfers, 0u);
    // Destroying the interface must stop both threads and close the handle and interface before
    // TearDown checks them, without logging anything.
    hmd->reset();
    EXPECT_TRUE(log.lines().empty());
}

// Each case gives a handle source, a step that makes one simulated WinUSB call fail once, the
// expected error and the first log line. ERROR_GEN_FAILURE from initialisation is reported as
// no_such_device, and access denied passes through as system error 5.
TEST_F(DiscoverTest, FailuresCloseTheHandle) {
    struct Case {
        const char* name;
        std::function<UniqueHandle()> handle;
        std::function<void()> arrange;
        std::error_code code;
        const char* first;
    } cases[] = {
        {"invalid handle", [] { return UniqueHandle(INVALID_HANDLE_VALUE, UniqueHandle::InvalidValueIsInvalid); },
         [] {}, std::make_error_code(std::errc::invalid_argument),
         "tried to open device glasses-1 with invalid handle"},
        {"empty handle", [] { return UniqueHandle(); }, [] {}, std::make_error_code(std::errc::invalid_argument),
         "tried to open device glasses-1 with invalid handle"},
        {"device gone", [&] { return glasses.openHandle(); },
         [&] { simglasses_failNext(glasses.id(), "WinUsb_Initialize", ERROR_GEN_FAILURE, 1); },
         std::make_error_code(std::errc::no_such_device), "error initializing device glasses-1"},
        {"pipe query fails", [&] { return glasses.openHandle(); },
         [&] { simglasses_failNext(glasses.id(), "WinUsb_QueryPipe", ERROR_ACCESS_DENIED, 1); },
         std::error_code(5, std::system_category()), "error getting pipe descriptor 0 of device glasses-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The failure is armed before the handle is made, and its count of 1 limits it to the next
        // call.
        c.arrange();
        auto hmd = hmd::client::openUsbHmdInterface(c.handle(), "glasses-1");
        ASSERT_FALSE(hmd);
        EXPECT_EQ(hmd.error(), c.code);
        const auto texts = log.texts();
        // Each failure logs two lines: the specific cause, then the general one.
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[0].find(c.first), std::string::npos) << texts[0];
        EXPECT_NE(texts[1].find("error opening interface"), std::string::npos) << texts[1];
        // The handle passed in must be closed on every failure path, so it is checked per case and
        // not only at TearDown.
        EXPECT_FALSE(glasses.handleOpen());
        EXPECT_EQ(glasses.stats().openInterfaces, 0u);
    }
}

TEST(DiscoverDescription, NamesTheInterface) {
    EXPECT_EQ(hmd::client::kHmdInterfaceDescription.name, "HMD");
    EXPECT_EQ(hmd::client::kHmdInterfaceDescription.interfaceClass, 255);
}

}  // namespace
