// The class binding's tests against the stand-in host service in this process
// and the simulated glasses: the service knows one pair of glasses, with an id
// new in every test; the client is created by the test and destroyed after it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sdk/native/internal.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/wait_for.h"
#include "testsupport/windows/glasses_service.h"

namespace binding_test {

using namespace std::chrono_literals;
namespace stand = standins::host_service;
using testsupport::waitFor;
using vantrel::ClientInternal;
using vantrel::details::makeErrorCode;

inline constexpr std::uint16_t kLock = 0x3000;
inline constexpr std::uint16_t kRelease = 0x3001;
inline constexpr std::uint16_t kSubscribeSdr = 0x2120;
inline constexpr std::uint16_t kSubscribeWands = 0x2200;

class BindingClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(glasses.created());
        static int serial = 0;
        id = "binding-" + std::to_string(++serial);
        startService();
    }
    // The service, knowing the test's glasses; called again after the test has
    // stopped it, it is a restarted service with none of the old one's state.
    void startService() {
        auto started = testsupport::startGlassesService(id, glasses);
        ASSERT_TRUE(started) << started.error().message();
        service = std::move(started).value();
    }
    void TearDown() override {
        client.reset();
        service.reset();
    }

    // Creates the client and waits until the service answers it.
    void create() {
        auto created = ClientInternal::create("com.example.viewer", "0.1.0", Q7_GRAPHICS_API_NONE);
        ASSERT_TRUE(created) << created.error().message();
        client = std::move(created).value();
        ASSERT_TRUE(waitFor([&] { return client->listHeadsets().ok(); }, 5s, 10ms));
        ASSERT_TRUE(service->waitForBroadcastClients(1, 5s));
        service->model().clearReceived();
    }

    std::vector<stand::LockRequest> lockRequests() const {
        std::vector<stand::LockRequest> out;
        for (const auto& r : service->model().received()) {
            if (r.header.requestId != kLock) continue;
            if (auto lock = stand::decodeLock(r.message.data() + 16, r.message.size() - 16)) out.push_back(*lock);
        }
        return out;
    }
    std::size_t received(std::uint16_t requestId) const { return service->model().receivedCount(requestId); }

    // The newest stream the service handed out for the request.
    std::shared_ptr<stand::StreamFeed> newestStream(std::uint16_t requestId) const {
        std::shared_ptr<stand::StreamFeed> feed;
        for (const auto& stream : service->streams()) {
            if (stream.requestId == requestId) feed = stream.feed;
        }
        return feed;
    }

    standins::SimulatedGlasses glasses;
    std::unique_ptr<stand::HostService> service;
    std::unique_ptr<ClientInternal> client;
    std::string id;
};

}  // namespace binding_test
