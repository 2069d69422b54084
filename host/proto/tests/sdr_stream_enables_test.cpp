/*
 * Checks that encodeSdrStreamEnables writes a FlatBuffers table that records only the fields set
 * to a non-zero value, and that the timestamp reads back unchanged. It verifies the encoded buffer
 * and lists which vtable slots are present. It also checks that a destination too small for the
 * table fails with not_enough_memory, leaves the destination bytes as they were and logs an error.
 */
#include "host/proto/sdr_stream_enables.h"

#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <set>
#include <vector>

#include "testsupport/log_capture.h"

namespace {

using host::proto::SdrStreamEnables;

// Which field ids the table stores, read back through the verifier and table API.
std::set<int> storedFields(const std::vector<std::uint8_t>& buf, std::uint64_t* timestamp = nullptr) {
    flatbuffers::Verifier verifier(buf.data(), buf.size());
    const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(buf.data());
    EXPECT_TRUE(table->VerifyTableStart(verifier));
    std::set<int> stored;
    // Twelve field ids are probed. FlatBuffers puts field id i at vtable offset 4 + 2*i, so id 0
    // is at 4, id 3 at 10 and id 11 at 26.
    for (int id = 0; id < 12; ++id) {
        const auto slot = static_cast<flatbuffers::voffset_t>(4 + 2 * id);
        if (id == 0) {
            // Field 0 is verified as an 8-byte integer with 8-byte alignment, and every other id
            // as a single byte.
            EXPECT_TRUE(table->VerifyField<std::uint64_t>(verifier, slot, 8));
        } else {
            EXPECT_TRUE(table->VerifyField<std::uint8_t>(verifier, slot, 1));
        }
        // GetOptionalFieldOffset gives 0 for a field the vtable does not record, so only recorded
        // ids are collected.
        if (table->GetOptionalFieldOffset(slot)) stored.insert(id);
    }
    EXPECT_TRUE(verifier.EndTable());
    // Slot 4 read with default 0 gives the timestamp, or 0 when it was left out, which is what the
    // all-zero cases expect.
    if (timestamp) *timestamp = table->GetField<std::uint64_t>(4, 0);
    return stored;
}

std::vector<std::uint8_t> encode(const SdrStreamEnables& e) {
    // The encoder gets 256 bytes, and the vector is then cut to the returned length, or emptied
    // when encoding fails.
    std::vector<std::uint8_t> out(256);
    auto n = host::proto::encodeSdrStreamEnables(out.data(), 256, e);
    EXPECT_TRUE(n.ok());
    out.resize(n.ok() ? *n : 0);
    return out;
}

TEST(SdrStreamEnables, StoresOnlyNonDefaultFields) {
    struct Case {
        const char* name;
        SdrStreamEnables e;
        std::set<int> fields;
    } cases[] = {
        {"all zero", {}, {}},
        {"HT camera", {.htImages = 1, .byte3 = 1, .poses = 1, .byte8 = 1}, {1, 3, 7, 8}},
        {"TT camera", {.byte3 = 1, .byte8 = 1, .ttImages = 1}, {3, 8, 10}},
        {"timestamp", {.timestamp = 0x0102030405060708ull, .byte11 = 2}, {0, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t ts = 0;
        EXPECT_EQ(storedFields(encode(c.e), &ts), c.fields);
        EXPECT_EQ(ts, c.e.timestamp);
    }
    const auto buf = encode({.htImages = 1, .byte3 = 1, .poses = 1, .byte8 = 1});
    const auto* t = flatbuffers::GetRoot<flatbuffers::Table>(buf.data());
    // The vtable offsets map to ids as follows: offset 6 is id 1, offset 18 is id 7 and offset 24
    // is id 10. An absent field reads as the default 0.
    EXPECT_EQ(t->GetField<std::uint8_t>(6, 0), 1);   // htImages
    EXPECT_EQ(t->GetField<std::uint8_t>(18, 0), 1);  // poses
    EXPECT_EQ(t->GetField<std::uint8_t>(24, 0), 0);  // ttImages
}

TEST(SdrStreamEnables, TooSmallDestinationCopiesNothing) {
    testsupport::LogCapture capture;
    // The 0xEE fill shows whether any byte was written before the failure.
    std::vector<std::uint8_t> out(8, 0xEE);
    auto r = host::proto::encodeSdrStreamEnables(out.data(), 8, {.htImages = 1});
    ASSERT_TRUE(r.isError());
    EXPECT_EQ(r.error(), std::errc::not_enough_memory);
    EXPECT_EQ(out, std::vector<std::uint8_t>(8, 0xEE));
    EXPECT_TRUE(capture.contains("error encoding payload"));
}

}  // namespace
