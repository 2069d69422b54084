// The flat API's tests against the stand-in host service in this process and
// the simulated glasses: the service locks by handing over its device object,
// which the glasses accept as theirs. Each test starts the API with the graphics
// API it asks for and shuts it down after; glasses ids are new in every test.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/native/VantrelNative.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/wait_for.h"
#include "testsupport/windows/glasses_service.h"
#include "testsupport/windows/process_handles.h"
#include "testsupport/windows/thread_count.h"

namespace native_test {

using namespace std::chrono_literals;
namespace stand = standins::host_service;

inline constexpr std::uint16_t kLock = 0x3000;
inline constexpr std::uint16_t kRelease = 0x3001;
inline constexpr std::uint16_t kSetting = 0x1301;

// A Q7_String on the heap (they are 16 KiB).
inline std::unique_ptr<Q7_String> text(const std::string& value) {
    auto s = std::make_unique<Q7_String>();
    std::memcpy(s->buffer, value.data(), value.size());
    s->length = static_cast<std::uint32_t>(value.size());
    return s;
}

inline std::unique_ptr<Q7_ClientInfo> clientInfo() {
    auto info = std::make_unique<Q7_ClientInfo>();
    const auto fill = [](Q7_String& s, const std::string& value) {
        std::memcpy(s.buffer, value.data(), value.size());
        s.length = static_cast<std::uint32_t>(value.size());
    };
    fill(info->displayName, "Flat API test");
    fill(info->applicationId, "com.example.flatapi");
    fill(info->applicationVersion, "0.0.1");
    info->clientByte = 128;
    return info;
}

using testsupport::threadCount;


// The stand-in service and the simulated glasses around one run of the API.
class ApiRig {
protected:
    // Starts the service, then the API with the given graphics API, and waits
    // until they have met.
    void start(Q7_GraphicsApi api) {
        ASSERT_TRUE(glasses.created());
        static int serial = 0;
        id = "glasses-" + std::to_string(++serial);
        ASSERT_NO_FATAL_FAILURE(startService());
        ASSERT_EQ(q7_startup(api), Q7_SUCCESS);
        ASSERT_TRUE(waitForService());
        service->model().clearReceived();
    }
    // Starts the service, or stops it and starts another in its place, which
    // knows the same glasses and hands over the same device but nothing else of
    // the old one's state (its locks, streams and settings are gone).
    void startService() {
        service.reset();
        auto started = testsupport::startGlassesService(id, glasses);
        ASSERT_TRUE(started) << started.error().message();
        service = std::move(started).value();
    }
    void stop() {
        EXPECT_EQ(q7_shutdown(), Q7_SUCCESS);
        service.reset();
    }

    // Until the client's listener has connected and the service has seen it.
    bool waitForService() {
        char buffer[256];
        return testsupport::waitFor([&] { return q7_sysListHmd(buffer, sizeof buffer) == Q7_SUCCESS; }, 5s, 10ms) &&
               service->waitForBroadcastClients(1, 5s);
    }

    Q7_Result reserve(const std::string& glassesId, Q7_Hmd& hmd) {
        return q7_sysReserveHmd(text(glassesId).get(), info.get(), &hmd);
    }
    // Reserves and connects the rig's glasses; 0 on failure.
    Q7_Hmd connected(void* graphicsContext = nullptr) {
        Q7_Hmd hmd = 0;
        EXPECT_EQ(reserve(id, hmd), Q7_SUCCESS);
        EXPECT_EQ(q7_hmdConnect(hmd, graphicsContext), Q7_SUCCESS);
        return hmd;
    }

    // Open handles on the service's device object, in every process.
    std::uint32_t deviceHandles() const { return simglasses_handleCount(service->deviceEvent()); }
    std::size_t received(std::uint16_t requestId) const { return service->model().receivedCount(requestId); }

    standins::SimulatedGlasses glasses;
    std::unique_ptr<stand::HostService> service;
    std::unique_ptr<Q7_ClientInfo> info = clientInfo();
    std::string id;  // the glasses the service knows; new in every test
};

class ApiFixture : public ::testing::Test, protected ApiRig {
protected:
    void SetUp() override { start(Q7_GRAPHICS_API_NONE); }
    void TearDown() override { stop(); }
};

}  // namespace native_test
