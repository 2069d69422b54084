// The viewer's client binding against the stand-in host service in this process
// and the simulated glasses: creating the client, listing, reserving (with what
// the service is told) and releasing through the handle.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "sdk/native/tests/binding_fixture.h"

namespace {

using namespace binding_test;

// Whether the flat API is started: q7_startup is refused while it is.
bool libraryStarted() {
    // q7_startup fails with invalid state only if the library is already started. Otherwise this
    // probe has started it, and the shutdown leaves things as they were.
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
    // 261 characters in both texts are accepted; 262 in either text fails with error 25, and the
    // library stays unstarted.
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
        // Destroying the client is what shuts the library down.
        created.value().reset();
        EXPECT_FALSE(libraryStarted()) << "the client shuts the library down";
    }
}

TEST_F(BindingClientTest, AFailedCreateLeavesTheLivingClientsLibraryAlone) {
    // A living client with connected glasses, whose state the failed creates below must not
    // disturb.
    create();
    auto handle = client->reserveHeadset(id, "Obelin");
    ASSERT_TRUE(handle) << handle.error().message();
    ASSERT_EQ(q7_hmdConnect(handle->get(), nullptr), Q7_SUCCESS);

    // A second create while the first client lives is refused with invalid state, and an overlong
    // id is refused with string overflow.
    const auto second = ClientInternal::create("com.example.second", "1", Q7_GRAPHICS_API_NONE);
    ASSERT_TRUE(second.isError());
    EXPECT_EQ(second.error(), makeErrorCode(Q7_ERROR_INVALID_STATE));
    const auto tooLong = ClientInternal::create(std::string(262, 'x'), "1", Q7_GRAPHICS_API_NONE);
    EXPECT_EQ(tooLong.error(), makeErrorCode(Q7_ERROR_STRING_OVERFLOW));

    // The first client still lists, its glasses still deliver poses, and no release was sent, so
    // neither failed create shut the library down or released anything.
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

        // Only lock requests since create() cleared the service's record, decoded past their
        // 16-byte header.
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
        // A default handle holds nothing; the move-assignment gives it the reservation and leaves
        // `moved` at 0.
        vantrel::GlassesHandle other;
        other = std::move(moved);
        EXPECT_EQ(moved.get(), 0u);
        EXPECT_EQ(received(kRelease), 0u);
    }
    // Leaving the scope destroys the one owning handle: exactly one release, and nothing stays
    // locked.
    EXPECT_EQ(received(kRelease), 1u);
    EXPECT_TRUE(service->model().locked().empty());
}

TEST_F(BindingClientTest, OverwritingAHandleReleasesWhatItHeld) {
    // The service knows two glasses, so both can be reserved at once.
    service->model().setGlasses({{2, id, ""}, {2, id + "-b", ""}});
    create();
    auto first = client->reserveHeadset(id, "Obelin");
    ASSERT_TRUE(first);
    vantrel::GlassesHandle held = std::move(first).value();
    auto second = client->reserveHeadset(id + "-b", "Obelin");
    ASSERT_TRUE(second);
    const Q7_Hmd secondHandle = second->get();
    // Move-assigning over `held` releases the first reservation: one release, only "-b" still
    // locked, and `held` now carries the second handle.
    held = std::move(second).value();
    EXPECT_EQ(received(kRelease), 1u);
    EXPECT_EQ(service->model().locked(), std::set<std::string>{id + "-b"});
    EXPECT_EQ(held.get(), secondHandle);
}

TEST_F(BindingClientTest, ReserveRefusesOverlongTextsAndPassesTheFlatApisFailures) {
    create();
    // 16384 is the longest text accepted. An id or name one character longer is refused before any
    // lock request is sent.
    const std::string longest(16384, 'n');
    const auto longId = client->reserveHeadset(std::string(16385, 'g'), "Obelin");
    EXPECT_EQ(longId.error(), makeErrorCode(Q7_ERROR_STRING_OVERFLOW));
    const auto longName = client->reserveHeadset(id, longest + "n");
    EXPECT_EQ(longName.error(), makeErrorCode(Q7_ERROR_STRING_OVERFLOW));
    EXPECT_EQ(received(kLock), 0u);

    // A lock status of 3 from the service reaches the caller as Q7_ERROR_UNAVAILABLE.
    service->model().setLockStatus(3);
    const auto refused = client->reserveHeadset(id, "Obelin");
    EXPECT_EQ(refused.error(), makeErrorCode(Q7_ERROR_UNAVAILABLE));
    service->model().setLockStatus(0);
    // The status is reset and the record cleared, so the next reserve is the only lock request
    // counted.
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

}  // namespace
