// The flat API's start-up, shut-down and listing against the stand-in host
// service running as a separate process, over the real named pipes.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/native/VantrelNative.h"
#include "sdk/native/tests/service_process.h"
#include "standins/host_service/windows/host_service.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_for.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using native_test::startService;

// Elapsed time since `start`, cut down to whole milliseconds: 250.9 ms after `start` reads as 250
// ms.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Lists until `done` accepts the result or the time runs out; the last result.
Q7_Result listUntil(std::vector<char>& buffer, std::chrono::milliseconds timeout, bool (*done)(Q7_Result)) {
    // Reads as "service unavailable" until the first listing has run.
    Q7_Result r = Q7_ERROR_SERVICE_UNAVAILABLE;
    testsupport::waitFor(
        [&] {
            // Each try overwrites `r`, so the caller gets the latest listing's result whether or
            // not `done` accepted it.
            r = q7_sysListHmd(buffer.data(), static_cast<uint32_t>(buffer.size()));
            return done(r);
        },
        timeout, 20ms);
    return r;
}

// Lists until the result is not "service unavailable" or the time runs out.
Q7_Result listWhenAvailable(std::vector<char>& buffer, std::chrono::milliseconds timeout) {
    // Any other result, an overflow or I/O failure included, ends the wait at once.
    return listUntil(buffer, timeout, [](Q7_Result r) { return r != Q7_ERROR_SERVICE_UNAVAILABLE; });
}

class ApiTest : public ::testing::Test {
protected:
    // Each test ends with a shutdown, including tests that never started the API or already shut
    // it down; CallsBeforeStartUp shows that shutdown succeeds then too.
    void TearDown() override { EXPECT_EQ(q7_shutdown(), Q7_SUCCESS); }
};

TEST_F(ApiTest, CallsBeforeStartUp) {
    std::vector<char> buffer(64);
    EXPECT_EQ(q7_sysListHmd(buffer.data(), 64), Q7_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(q7_shutdown(), Q7_SUCCESS);
    EXPECT_EQ(q7_shutdown(), Q7_SUCCESS);
}

TEST_F(ApiTest, StartUpTwiceIsInvalidAndShutDownAllowsAnother) {
    EXPECT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
    // The second start-up is refused without undoing the first, since the shutdown below succeeds
    // and a new start-up follows.
    EXPECT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_ERROR_INVALID_STATE);
    EXPECT_EQ(q7_shutdown(), Q7_SUCCESS);
    EXPECT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
}

TEST_F(ApiTest, ListsTheServicesGlassesInTheListForm) {
    auto service = startService(L"--glasses AAAAAAAA,BBBBBBBB");
    ASSERT_TRUE(service);
    ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);

    // Exactly 19 bytes: each 8-character id plus its terminator makes 9, twice is 18, and the
    // closing empty entry adds 1. The '#' fill shows every byte was written.
    std::vector<char> buffer(19, '#');
    ASSERT_EQ(listWhenAvailable(buffer, 3s), Q7_SUCCESS);
    EXPECT_EQ(std::string(buffer.data(), 19), std::string("AAAAAAAA\0BBBBBBBB\0\0", 19));

    struct Case {
        const char* name;
        bool nullBuffer;
        uint32_t size;
        Q7_Result result;
    };
    // 18 is one byte short of the 19 needed. A null buffer of size 0 counts as too small, while a
    // null buffer that claims a size is an invalid argument.
    const std::vector<Case> cases = {
        {"one byte short", false, 18, Q7_ERROR_BUFFER_OVERFLOW},
        {"size 0", false, 0, Q7_ERROR_BUFFER_OVERFLOW},
        {"null buffer of size 0", true, 0, Q7_ERROR_BUFFER_OVERFLOW},
        {"null buffer with a size", true, 64, Q7_ERROR_INVALID_ARGUMENT},
        {"roomy", false, 64, Q7_SUCCESS},
    };
    for (const auto& c : cases) {
        // A fresh buffer for each case, so no case sees another's output.
        std::vector<char> b(64, '#');
        EXPECT_EQ(q7_sysListHmd(c.nullBuffer ? nullptr : b.data(), c.size), c.result) << c.name;
    }
}

// Whatever error code the service answers a listing with, the caller sees an
// I/O failure (2); the next listing gets its own reply.
TEST_F(ApiTest, AServiceErrorReplyToTheListingIsAnIoFailure) {
    // The service runs in this process with no glasses argument; its model is given the one pair
    // that listings report, "listed".
    auto started = standins::host_service::HostService::start();
    ASSERT_TRUE(started) << started.error().message();
    auto& service = **started;
    service.model().setGlasses({{2, "listed", ""}});
    ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
    std::vector<char> buffer(64);
    // The first listing waits until the client has reached the service, so each fault pushed below
    // answers a real listing.
    ASSERT_EQ(listWhenAvailable(buffer, 3s), Q7_SUCCESS);
    testsupport::LogCapture log;
    for (const std::uint64_t code : {1, 2, 3, 4, 0x7777}) {
        // Each pushed fault answers the next request with that error code; all five codes reach
        // the caller as the same I/O failure.
        service.model().pushFault(standins::host_service::Fault::error(code));
        EXPECT_EQ(q7_sysListHmd(buffer.data(), 64), Q7_ERROR_IO_FAILURE) << "service error " << code;
    }
    // Once the faults are used up, the service answers normally again.
    ASSERT_EQ(q7_sysListHmd(buffer.data(), 64), Q7_SUCCESS);
    EXPECT_STREQ(buffer.data(), "listed");
}

TEST_F(ApiTest, WithoutServiceCallsFailFastThenTheSameClientWorksWhenItStarts) {
    testsupport::LogCapture log;
    ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
    std::vector<char> buffer(64);
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(q7_sysListHmd(buffer.data(), 64), Q7_ERROR_SERVICE_UNAVAILABLE);
        // Each refusal comes within 200 ms, and the tries are spaced 100 ms apart.
        EXPECT_LE(since(start), 200ms);
        std::this_thread::sleep_for(100ms);
    }
    // Unavailability is logged only below level 3.
    for (const auto& line : log.lines()) EXPECT_LT(line.level, 3) << line.text;

    auto service = startService(L"--glasses late-glasses");
    ASSERT_TRUE(service);
    const auto start = Clock::now();
    // The same started client reaches the new service, without a new start-up, within 1.5 s.
    ASSERT_EQ(listWhenAvailable(buffer, 3s), Q7_SUCCESS);
    EXPECT_LE(since(start), 1500ms);
    EXPECT_STREQ(buffer.data(), "late-glasses");
}

TEST_F(ApiTest, ServiceKilledMidRunFailsCleanlyAndRecoversWhenItReturns) {
    auto service = startService(L"--glasses first");
    ASSERT_TRUE(service);
    ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
    std::vector<char> buffer(64);
    ASSERT_EQ(listWhenAvailable(buffer, 3s), Q7_SUCCESS);

    service.reset();  // terminates the process
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const Q7_Result r = q7_sysListHmd(buffer.data(), 64);
        // Either result is accepted for a listing after the process is gone.
        EXPECT_TRUE(r == Q7_ERROR_SERVICE_UNAVAILABLE || r == Q7_ERROR_IO_FAILURE) << r;
        EXPECT_LE(since(start), 1000ms);
    }

    auto restarted = startService(L"--glasses second");
    ASSERT_TRUE(restarted);
    const auto back = Clock::now();
    // Waits for success itself: listWhenAvailable would stop at an I/O failure from the dead link.
    ASSERT_EQ(listUntil(buffer, 3s, [](Q7_Result r) { return r == Q7_SUCCESS; }), Q7_SUCCESS);
    EXPECT_LE(since(back), 1500ms);
    EXPECT_STREQ(buffer.data(), "second");
}

TEST_F(ApiTest, ShutDownReturnsPromptlyAndTwiceIsHarmless) {
    auto service = startService(L"--glasses g");
    ASSERT_TRUE(service);
    // Five rounds of start-up and shutdown against one service process.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
        std::vector<char> buffer(64);
        ASSERT_EQ(listWhenAvailable(buffer, 3s), Q7_SUCCESS);
        const auto start = Clock::now();
        EXPECT_EQ(q7_shutdown(), Q7_SUCCESS);
        EXPECT_EQ(q7_shutdown(), Q7_SUCCESS);
        EXPECT_LE(since(start), 400ms);
        // After shutdown, listing fails as it does before start-up.
        EXPECT_EQ(q7_sysListHmd(buffer.data(), 64), Q7_ERROR_SERVICE_UNAVAILABLE);
    }
}

}  // namespace
