// The viewer's client binding against the stand-in host service in this process
// and the simulated glasses: creating the client, listing, reserving (with what
// the service is told), releasing through the handle, and the friendly name.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/native/internal.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/wait_for.h"

namespace {

using namespace std::chrono_literals;
namespace stand = standins::host_service;
using testsupport::waitFor;
using vantrel::ClientInternal;
using vantrel::details::makeErrorCode;

constexpr std::uint16_t kLock = 0x3000;
constexpr std::uint16_t kRelease = 0x3001;

class BindingClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(glasses.created());
        static int serial = 0;
        id = "binding-" + std::to_string(++serial);
        auto started = stand::HostService::start();
        ASSERT_TRUE(started) << started.error().message();
        service = std::move(started).value();
        service->model().setGlasses({{2, id, "stand-in glasses"}});
        simglasses_attachHandle(glasses.id(), service->deviceEvent());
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

    standins::SimulatedGlasses glasses;
    std::unique_ptr<stand::HostService> service;
    std::unique_ptr<ClientInternal> client;
    std::string id;
};

// Whether the flat API is started: q7_startup is refused while it is.
bool libraryStarted() {
    if (q7_startup(Q7_GRAPHICS_API_NONE) == Q7_ERROR_INVALID_STATE) return true;
    q7_shutdown();
    return false;
}

TEST_F(BindingClientTest, CreateTakesTextsUpTo261CharactersAndStartsTheLibraryOnlyThen) {
    struct Case {
        std::size_t idLength;
        std::size_t versionLength;
        int error;
    };
    for (const Case c : {Case{261, 261, 0}, Case{262, 5, 25}, Case{5, 262, 25}}) {
        SCOPED_TRACE(testing::Message() << c.idLength << " / " << c.versionLength);
        auto created = ClientInternal::create(std::string(c.idLength, 'i'), std::string(c.versionLength, 'v'),
                                              Q7_GRAPHICS_API_NONE);
        if (c.error != 0) {
            ASSERT_TRUE(created.isError());
            EXPECT_EQ(created.error(), makeErrorCode(c.error));
            EXPECT_FALSE(libraryStarted());
            continue;
        }
        ASSERT_TRUE(created) << created.error().message();
        EXPECT_TRUE(libraryStarted());
        created.value().reset();
        EXPECT_FALSE(libraryStarted()) << "the client shuts the library down";
    }
}

TEST_F(BindingClientTest, AFailedCreateLeavesTheLivingClientsLibraryAlone) {
    create();
    auto handle = client->reserveHeadset(id, "Obelin");
    ASSERT_TRUE(handle) << handle.error().message();
    ASSERT_EQ(q7_hmdConnect(handle->get(), nullptr), Q7_SUCCESS);

    const auto second = ClientInternal::create("com.example.second", "1", Q7_GRAPHICS_API_NONE);
    ASSERT_TRUE(second.isError());
    EXPECT_EQ(second.error(), makeErrorCode(Q7_ERROR_INVALID_STATE));
    const auto tooLong = ClientInternal::create(std::string(262, 'x'), "1", Q7_GRAPHICS_API_NONE);
    EXPECT_EQ(tooLong.error(), makeErrorCode(Q7_ERROR_STRING_OVERFLOW));

    const auto listed = client->listHeadsets();
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed.value(), std::vector<std::string>{id});
    simglasses_setPoseRate(glasses.id(), 200);
    Q7_HmdPose pose{};
    EXPECT_TRUE(waitFor([&] { return q7_hmdGetPose(handle->get(), &pose) == Q7_SUCCESS && pose.timestamp != 0; },
                        3s));
    EXPECT_EQ(received(kRelease), 0u);
}

TEST_F(BindingClientTest, ReserveTellsTheServiceTheViewersClientInformation) {
    create();
    {
        auto handle = client->reserveHeadset(id, "Obelin");
        ASSERT_TRUE(handle) << handle.error().message();
        EXPECT_NE(handle->get(), 0u);

        const auto locks = lockRequests();
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_EQ(locks[0].glassesId, id);
        EXPECT_EQ(locks[0].clientByte, 128);
        EXPECT_EQ(locks[0].clientValue, 0u);
        EXPECT_EQ(locks[0].displayName, "Obelin");
        EXPECT_EQ(locks[0].applicationId, "com.example.viewer");
        EXPECT_EQ(locks[0].applicationVersion, "0.1.0");
        EXPECT_EQ(locks[0].processId, GetCurrentProcessId());

        // Moving the handle moves the reservation; only its last owner releases it.
        vantrel::GlassesHandle moved = std::move(handle).value();
        vantrel::GlassesHandle other;
        other = std::move(moved);
        EXPECT_EQ(moved.get(), 0u);
        EXPECT_EQ(received(kRelease), 0u);
    }
    EXPECT_EQ(received(kRelease), 1u);
    EXPECT_TRUE(service->model().locked().empty());
}

TEST_F(BindingClientTest, OverwritingAHandleReleasesWhatItHeld) {
    service->model().setGlasses({{2, id, ""}, {2, id + "-b", ""}});
    create();
    auto first = client->reserveHeadset(id, "Obelin");
    ASSERT_TRUE(first);
    vantrel::GlassesHandle held = std::move(first).value();
    auto second = client->reserveHeadset(id + "-b", "Obelin");
    ASSERT_TRUE(second);
    const Q7_Hmd secondHandle = second->get();
    held = std::move(second).value();
    EXPECT_EQ(received(kRelease), 1u);
    EXPECT_EQ(service->model().locked(), std::set<std::string>{id + "-b"});
    EXPECT_EQ(held.get(), secondHandle);
}

TEST_F(BindingClientTest, ReserveRefusesOverlongTextsAndPassesTheFlatApisFailures) {
    create();
    const std::string longest(16384, 'n');
    const auto longId = client->reserveHeadset(std::string(16385, 'g'), "Obelin");
    EXPECT_EQ(longId.error(), makeErrorCode(Q7_ERROR_STRING_OVERFLOW));
    const auto longName = client->reserveHeadset(id, longest + "n");
    EXPECT_EQ(longName.error(), makeErrorCode(Q7_ERROR_STRING_OVERFLOW));
    EXPECT_EQ(received(kLock), 0u);

    service->model().setLockStatus(3);
    const auto refused = client->reserveHeadset(id, "Obelin");
    EXPECT_EQ(refused.error(), makeErrorCode(Q7_ERROR_UNAVAILABLE));
    service->model().setLockStatus(0);
    service->model().clearReceived();

    // 16384 bytes pass; the service sees their first 260 (31 of the id).
    service->model().setGlasses({{2, std::string(31, 'g'), ""}});
    const auto longestOk = client->reserveHeadset(std::string(16384, 'g'), longest);
    ASSERT_TRUE(longestOk) << longestOk.error().message();
    const auto locks = lockRequests();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].glassesId, std::string(31, 'g'));
    EXPECT_EQ(locks[0].displayName, std::string(260, 'n'));
}

TEST_F(BindingClientTest, FriendlyNameOfConnectedGlasses) {
    create();
    const std::string name(260, 'F');
    service->model().setSetting({"hmd.params.friendly-name.value." + id, 0x20, name, 0, 0});
    auto reserved = client->reserveHeadset(id, "Obelin");
    ASSERT_TRUE(reserved);
    const Q7_Hmd hmd = reserved->get();
    const auto headset = std::make_shared<vantrel::details::WandHeadset>(std::move(reserved).value());

    EXPECT_EQ(headset->getFriendlyName().error(), makeErrorCode(Q7_ERROR_NOT_CONNECTED));
    ASSERT_EQ(q7_hmdConnect(hmd, nullptr), Q7_SUCCESS);
    const auto read = headset->getFriendlyName();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read.value(), name);
}

}  // namespace
