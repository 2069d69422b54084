// The stand-in's own encoding of wand-stream messages and its reading of the
// stream-enables table, checked against the record tables by byte offset.
#include <gtest/gtest.h>

#include <cstring>

#include <flatbuffers/flatbuffers.h>

#include "standins/host_service/wire.h"

namespace {

using namespace standins::host_service;

// Reads the four bytes at the offset as a little-endian integer and copies its bits into a float,
// so the check compares the exact bit pattern the encoder wrote, whatever the host's byte order.
float floatAt(const Bytes& b, std::size_t offset) {
    const auto bits = static_cast<std::uint32_t>(getLe(b.data() + offset, 4));
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The assertions trace an 83-byte layout: wand id at 0, sequence at 1 to 8, flags as eight bytes
// at 9, buttons at 17, battery at 18, then thirteen floats from 19 (three analog, four rotation,
// and three for each position), the last ending at 79 + 4 = 83.
TEST(StandInWire, WandStateAtTheTableOffsets) {
    WandState s;
    s.wandId = 0xA5;
    s.sequence = 0x0102030405060708ull;
    s.flags = 0x3C;
    s.buttons = 0x81;
    s.battery = 66;
    s.analog = {1, 2, 3};
    s.rotation = {0.5f, 0.25f, 0.125f, 2};
    s.position1 = {11, 12, 13};
    s.position2 = {21, 22, 23};
    s.position3 = {31, 32, 33};
    const Bytes b = encodeWandState(s);
    ASSERT_EQ(b.size(), 83u);
    EXPECT_EQ(b[0], 0xA5);
    EXPECT_EQ(getLe(b.data() + 1, 8), 0x0102030405060708ull);
    // Byte 1 is the lowest byte of the sequence, 0x08, and would be 0x01 if the encoder wrote it
    // big-endian.
    EXPECT_EQ(b[1], 0x08) << "little-endian";
    EXPECT_EQ(getLe(b.data() + 9, 8), 0x3Cu);
    EXPECT_EQ(b[17], 0x81);
    EXPECT_EQ(b[18], 66);
    // Each position is checked at its first and third coordinates only (47 and 55, 59 and 67, 71
    // and 79).
    const std::pair<std::size_t, float> floats[] = {
        {19, 1},  {23, 2},  {27, 3},  {31, 0.5f}, {35, 0.25f}, {39, 0.125f}, {43, 2},  {47, 11},
        {55, 13}, {59, 21}, {67, 23}, {71, 31},   {79, 33},
    };
    for (const auto& [offset, value] : floats) EXPECT_EQ(floatAt(b, offset), value) << "offset " << offset;
}

// Numbering starts at 5: connect takes 5 and disconnect 6, and skip(2) passes over 7 and 8, so the
// cut message carries 9. It takes no number, so the next message also carries 9, the last connect
// 10, and nextSequence is 11.
TEST(StandInWire, WandScriptNumbersItsMessages) {
    WandScript script(5);
    EXPECT_EQ(getLe(script.connect(1).data() + 1, 8), 5u);
    EXPECT_EQ(getLe(script.disconnect(1).data() + 1, 8), 6u);
    script.skip(2);
    const Bytes cut = script.shortMessage(3, 20);
    EXPECT_EQ(cut.size(), 20u);
    EXPECT_EQ(getLe(cut.data() + 1, 8), 9u);
    const Bytes next = script.message(WandState{});
    EXPECT_EQ(getLe(next.data() + 1, 8), 9u) << "a short message takes no number";
    // A connect message carries kWandConnected in its eight-byte flags at offset 9.
    EXPECT_EQ(getLe(script.connect(1).data() + 9, 8), kWandConnected);
    EXPECT_EQ(script.nextSequence(), 11u);
}

// Builds a flatbuffer table by hand. Field id n sits at vtable slot 4 + 2n, so the timestamp is
// field 0 and the byte fields follow it. Because every default is 0, a zero value is not written,
// and a zero timestamp leaves field 0 absent.
Bytes enablesTable(std::uint64_t timestamp, const std::vector<std::pair<int, std::uint8_t>>& fields) {
    flatbuffers::FlatBufferBuilder builder;
    const auto start = builder.StartTable();
    if (timestamp != 0) builder.AddElement<std::uint64_t>(4, timestamp, 0);
    for (const auto& [id, value] : fields) builder.AddElement<std::uint8_t>(static_cast<flatbuffers::voffset_t>(4 + 2 * id), value, 0);
    builder.Finish(flatbuffers::Offset<flatbuffers::Table>(builder.EndTable(start)));
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

TEST(StandInWire, StreamEnablesReadByFieldId) {
    const Bytes table = enablesTable(0x8877665544332211ull, {{1, 1}, {7, 9}, {11, 200}});
    const auto got = decodeStreamEnables(table.data(), table.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp, 0x8877665544332211ull);
    // stored is a bitmask by field id: bit 0 for the timestamp, and bits 1, 7 and 11 for the bytes
    // given.
    EXPECT_EQ(got->stored, (1u << 0) | (1u << 1) | (1u << 7) | (1u << 11));
    EXPECT_EQ(got->bytes[1], 1);
    EXPECT_EQ(got->bytes[7], 9);
    EXPECT_EQ(got->bytes[11], 200);
    // A field that is absent reads as 0.
    EXPECT_EQ(got->bytes[2], 0);

    // A table with no fields still decodes, with no bits stored.
    const Bytes empty = enablesTable(0, {});
    const auto none = decodeStreamEnables(empty.data(), empty.size());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->stored, 0);
}

TEST(StandInWire, MalformedStreamEnablesAreRefused) {
    const Bytes table = enablesTable(1, {{3, 1}});
    // Three bytes cannot hold the four-byte root offset.
    EXPECT_FALSE(decodeStreamEnables(table.data(), 3));
    EXPECT_FALSE(decodeStreamEnables(table.data(), table.size() - 4)) << "cut short";
    Bytes rootPastTheEnd = table;
    // For a table this small, the low byte of the root offset is the whole offset, so the root now
    // points at the end of the buffer.
    rootPastTheEnd[0] = static_cast<std::uint8_t>(table.size());
    EXPECT_FALSE(decodeStreamEnables(rootPastTheEnd.data(), rootPastTheEnd.size()));
    const Bytes zeros(16, 0);
    EXPECT_FALSE(decodeStreamEnables(zeros.data(), zeros.size()));
}

}  // namespace
