/*
 * Drives ServiceModel through whole request messages built by hand, checking the reply bytes at
 * fixed offsets and the state the model keeps. request() writes the header itself, with the id
 * big-endian in bytes 14 and 15 and the major's low byte in byte 3. lockPayload() and the inline
 * buffers build the payloads. The tests cover listing, settings, wands, subscriptions, stream
 * enables, locks and releases, error replies, and the fault queue, which is applied one fault per
 * request in push order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "standins/host_service/service_model.h"
#include "standins/host_service/wire.h"

namespace {

using namespace standins::host_service;

// A request message: header bytes by hand, then the payload.
Bytes request(std::uint16_t id, Bytes payload = {}, std::uint32_t major = 0) {
    // Only the low byte of major reaches the header. For id 0x1000, byte 14 is 0x10 and byte 15 is
    // 0x00.
    const std::uint8_t header[16] = {0, 0, 0, static_cast<std::uint8_t>(major), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                     static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    Bytes b(sizeof header + payload.size());
    std::memcpy(b.data(), header, sizeof header);
    if (!payload.empty()) std::memcpy(b.data() + sizeof header, payload.data(), payload.size());
    return b;
}

Bytes lockPayload(const std::string& id, std::uint32_t pid) {
    // The id is written from byte 0 and zero-padded. Only the low 16 bits of the process id are
    // written, little-endian at bytes 32 and 33: 0x1234 gives 0x34 then 0x12.
    Bytes p(1093, 0);
    for (std::size_t i = 0; i < id.size(); ++i) p[i] = static_cast<std::uint8_t>(id[i]);
    p[32] = static_cast<std::uint8_t>(pid);
    p[33] = static_cast<std::uint8_t>(pid >> 8);
    return p;
}

Reply handle(ServiceModel& m, const Bytes& message) { return m.handle(message.data(), message.size()); }

TEST(StandInModel, ListsGlassesAtTheTableOffsets) {
    ServiceModel m;
    m.setGlasses({{2, "alpha", "first"}, {3, "beta", ""}});
    const Reply r = handle(m, request(0x1000));
    // 16 header bytes plus the list payload. The reply echoes the id in the same big-endian place
    // as the request.
    ASSERT_EQ(r.bytes.size(), 16u + 1177u);
    EXPECT_EQ(r.bytes[15], 0x00);
    EXPECT_EQ(r.bytes[14], 0x10);
    const std::uint8_t* p = r.bytes.data() + 16;
    EXPECT_EQ(p[0], 2);           // count
    EXPECT_EQ(p[1], 2);           // kind of entry 0
    EXPECT_EQ(p[2], 'a');         // id of entry 0
    EXPECT_EQ(p[34], 'f');        // text of entry 0
    // Entries are 294 bytes apart, so entry 1's fields sit 294 past entry 0's.
    EXPECT_EQ(p[1 + 294], 3);     // kind of entry 1
    EXPECT_EQ(p[2 + 294], 'b');   // id of entry 1
    EXPECT_EQ(p[2 + 294 + 4], 0); // NUL after "beta"
}

TEST(StandInModel, SettingsKnownAndUnknown) {
    ServiceModel m;
    m.setSetting({"hmd.params.ipd.value.alpha", 0x40, "", 0, 63.5});
    Bytes query(539, 0);
    const std::string path = "hmd.params.ipd.value.alpha";
    std::copy(path.begin(), path.end(), query.begin());
    query[261] = 0x40;
    Reply r = handle(m, request(0x1301, query));
    ASSERT_EQ(r.bytes.size(), 16u + 539u);
    auto decoded = decodeSetting(r.bytes.data() + 16, 539);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, 0x40);
    EXPECT_EQ(decoded->floatValue, 63.5);

    query[0] = 'X';
    r = handle(m, request(0x1301, query));
    decoded = decodeSetting(r.bytes.data() + 16, 539);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, 1);  // unknown setting
}

TEST(StandInModel, LocksAreHeldUntilReleased) {
    ServiceModel m;
    m.setGlasses({{2, "alpha", ""}, {2, "beta", ""}});
    // Little-endian status from reply bytes 16 and 17, or -1 when the reply is too short to hold
    // one.
    const auto status = [](const Reply& r) { return r.bytes.size() >= 18 ? r.bytes[16] | r.bytes[17] << 8 : -1; };
    handle(m, request(0x3000, lockPayload("alpha", 1)));
    m.setLockStatus(13);
    handle(m, request(0x3000, lockPayload("beta", 1)));
    m.setLockStatus(3);
    m.setLockedId("gamma");
    // Status 3 holds nothing, so "gamma" never enters the set and "alpha" is not added again.
    handle(m, request(0x3000, lockPayload("alpha", 1)));
    EXPECT_EQ(m.locked(), (std::set<std::string>{"alpha", "beta"}));

    EXPECT_EQ(status(handle(m, request(0x3001, lockPayload("alpha", 0)))), 0);
    // The first release freed "alpha", so the second finds it not held.
    EXPECT_EQ(status(handle(m, request(0x3001, lockPayload("alpha", 0)))), 1);  // not locked
    m.setReleaseStatus(12);
    // A scripted status is sent verbatim, and "beta" stays held.
    EXPECT_EQ(status(handle(m, request(0x3001, lockPayload("beta", 0)))), 12);
    EXPECT_EQ(m.locked(), std::set<std::string>{"beta"});

    // The reply's name is what the service holds.
    m.setLockStatus(0);
    m.setLockedId(std::string(40, 'L'));
    handle(m, request(0x3000, lockPayload("alpha", 1)));
    // The 40-character override is held cut to 31 characters.
    EXPECT_EQ(m.locked().count(std::string(31, 'L')), 1u);
}

TEST(StandInModel, ErrorRepliesForUnknownIdsDevicesAndVersions) {
    ServiceModel m;
    m.setGlasses({{2, "alpha", ""}});
    EXPECT_EQ(handle(m, request(0x4444)).bytes, errorMessage(0x4444, 3));
    EXPECT_EQ(handle(m, request(0x1000, {}, 1)).bytes, errorMessage(0x1000, 1));
    // An id not among the set glasses gives device-not-found (4); a 10-byte payload that fails to
    // decode gives malformed (2).
    EXPECT_EQ(handle(m, request(0x3000, lockPayload("nobody", 7))).bytes, errorMessage(0x3000, 4));
    EXPECT_EQ(handle(m, request(0x3000, Bytes(10, 0))).bytes, errorMessage(0x3000, 2));
    // Five bytes cannot hold a header, so the connection is dropped.
    EXPECT_TRUE(handle(m, Bytes(5, 0)).drop);
}

TEST(StandInModel, LockNamesWhereTheHandleGoes) {
    ServiceModel m;
    m.setGlasses({{2, "alpha", ""}});
    m.setLockStatus(14);
    const Reply r = handle(m, request(0x3000, lockPayload("alpha", 0x1234)));
    EXPECT_EQ(r.handle, Reply::HandleKind::Lock);
    EXPECT_EQ(r.processId, 0x1234u);
    // The lock reply's handle sits 34 bytes into its payload and is still carried under status 14.
    EXPECT_EQ(r.handleOffset, 16u + 34u);
    ASSERT_EQ(r.bytes.size(), 16u + 42u);
    EXPECT_EQ(r.bytes[16], 14);  // status, little-endian
    EXPECT_EQ(r.bytes[18], 'a');
}

TEST(StandInModel, WandsSubscriptionsEnablesAndRelease) {
    ServiceModel m;
    m.setGlasses({{2, "alpha", ""}});
    m.setWands("alpha", {7, 9});
    Bytes serial(32, 0);
    const std::string alpha = "alpha";
    std::copy(alpha.begin(), alpha.end(), serial.begin());
    Reply r = handle(m, request(0x2105, serial));
    ASSERT_EQ(r.bytes.size(), 16u + 897u);
    // The count sits at payload byte 56, and wand entries are 105 bytes apart starting at 57.
    EXPECT_EQ(r.bytes[16 + 56], 2);                // count
    EXPECT_EQ(r.bytes[16 + 57 + 4], 7);            // wandId of entry 0
    EXPECT_EQ(r.bytes[16 + 57 + 105 + 4], 9);      // wandId of entry 1
    serial[0] = 'X';
    EXPECT_EQ(handle(m, request(0x2105, serial)).bytes, errorMessage(0x2105, 4));

    Bytes subscribe(40, 0);
    subscribe[0] = 'a';
    // The subscriber's process id goes in at byte 32, after the 32-byte glasses id.
    subscribe[32] = 0x21;
    for (std::uint16_t id : {std::uint16_t(0x2120), std::uint16_t(0x2200)}) {
        r = handle(m, request(id, subscribe));
        EXPECT_EQ(r.handle, Reply::HandleKind::Subscribe);
        EXPECT_EQ(r.handleOffset, 16u + 2u);
        EXPECT_EQ(r.processId, 0x21u);
        ASSERT_EQ(r.bytes.size(), 16u + 10u);
    }

    m.setEnablesStatus(5);
    // A table without fields: root offset 8, vtable at 4 (sizes 4 and 4), table at 8.
    const Bytes emptyTable = {8, 0, 0, 0, 4, 0, 4, 0, 4, 0, 0, 0};
    r = handle(m, request(0x2121, emptyTable));
    EXPECT_EQ(r.bytes, message(0x2121, Bytes{5, 0}));
    // The 24-zero-byte payload fails verification and is not recorded, leaving only the empty
    // table's enables.
    EXPECT_EQ(handle(m, request(0x2121, Bytes(24, 0))).bytes, errorMessage(0x2121, 2)) << "not a table";
    ASSERT_EQ(m.enables().size(), 1u);
    EXPECT_EQ(m.enables()[0].stored, 0);
    m.setReleaseStatus(1);
    r = handle(m, request(0x3001, lockPayload("alpha", 1)));
    // A nonzero release status is answered as is, even for glasses never locked, and a release
    // carries no handle.
    EXPECT_EQ(r.bytes, message(0x3001, Bytes{1, 0}));
    EXPECT_EQ(r.handle, Reply::HandleKind::None);
}

TEST(StandInModel, FaultsApplyToTheNextRequestsInOrder) {
    ServiceModel m;
    m.pushFault(Fault::drop());
    m.pushFault(Fault::error(4));
    m.pushFault(Fault::wrongMajor());
    m.pushFault(Fault::shortReply(10));
    m.pushFault(Fault::oversizedReply(2000));
    m.pushFault(Fault::slow(std::chrono::milliseconds(700)));
    // Each request takes the next fault in push order: drop, error 4, major 1, cut to 10, padded
    // to 2000, then a 700 ms delay.
    EXPECT_TRUE(handle(m, request(0x1000)).drop);
    EXPECT_EQ(handle(m, request(0x1000)).bytes, errorMessage(0x1000, 4));
    EXPECT_EQ(handle(m, request(0x1000)).bytes[3], 1);
    EXPECT_EQ(handle(m, request(0x1000)).bytes.size(), 10u);
    EXPECT_EQ(handle(m, request(0x1000)).bytes.size(), 2000u);
    EXPECT_EQ(handle(m, request(0x1000)).delay, std::chrono::milliseconds(700));
    const Reply plain = handle(m, request(0x1000));
    EXPECT_FALSE(plain.drop);
    // With the queue empty, the reply is the plain list answer of 16 + 1177 bytes.
    EXPECT_EQ(plain.bytes.size(), 1193u);
    // All seven requests are recorded, including the dropped one.
    EXPECT_EQ(m.receivedCount(0x1000), 7u);
}

}  // namespace
