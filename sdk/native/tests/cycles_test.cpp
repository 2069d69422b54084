// Many reserve/connect/release cycles through the flat API leave nothing behind:
// no thread (counted in a Toolhelp snapshot), no handle, no open interface, and
// no cycle that takes long. The stand-in service runs as its own process, handing
// out the simulated glasses' file with each lock, so that this process holds only
// what the client library holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "sdk/native/tests/api_fixture.h"
#include "sdk/native/tests/service_process.h"

namespace {

using namespace native_test;
using Clock = std::chrono::steady_clock;

TEST(Cycles, AThousandReserveConnectReleaseCyclesLeaveNothingBehind) {
    standins::SimulatedGlasses glasses;
    ASSERT_TRUE(glasses.created());
    auto service = startService(L"--glasses cycling-glasses --device \"" + glasses.path() + L"\"");
    ASSERT_TRUE(service);
    ASSERT_EQ(q7_startup(Q7_GRAPHICS_API_NONE), Q7_SUCCESS);
    char list[64];
    ASSERT_TRUE(testsupport::waitFor([&] { return q7_sysListHmd(list, sizeof list) == Q7_SUCCESS; }, 5s, 10ms));

    const auto id = text("cycling-glasses");
    const auto info = clientInfo();
    const auto cycle = [&] {
        Q7_Hmd hmd = 0;
        ASSERT_EQ(q7_sysReserveHmd(id.get(), info.get(), &hmd), Q7_SUCCESS);
        ASSERT_EQ(q7_hmdConnect(hmd, nullptr), Q7_SUCCESS);
        ASSERT_EQ(q7_hmdCheckConnection(hmd), Q7_SUCCESS);
        q7_hmdRelease(hmd);
    };
    // First use of everything: the counting, and the assertion that checks each
    // cycle (GoogleTest starts a thread of its own for it).
    ASSERT_NO_FATAL_FAILURE(cycle());
    ASSERT_GT(testsupport::processHandleCount(), 0);
    ASSERT_GT(threadCount(), 0);
    const long handles = testsupport::processHandleCount();
    const int threads = threadCount();

    auto longest = Clock::duration::zero();
    for (int i = 0; i < 1000; ++i) {
        const auto start = Clock::now();
        ASSERT_NO_FATAL_FAILURE(cycle()) << "cycle " << i;
        longest = std::max(longest, Clock::now() - start);
    }
    EXPECT_EQ(threadCount(), threads);
    // A lock of the threads library gets its kernel object the first time two
    // threads meet on it, which may be in any cycle; a handle lost per cycle
    // would show a thousand times over.
    constexpr long kFirstContentionObjects = 8;
    EXPECT_LE(testsupport::processHandleCount() - handles, kFirstContentionObjects);
    EXPECT_EQ(glasses.stats().openInterfaces, 0u);
    EXPECT_LT(longest, 2s) << "one cycle took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    EXPECT_EQ(q7_shutdown(), Q7_SUCCESS);
}

}  // namespace
