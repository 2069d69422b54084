/*
 * Exercises the little-endian payload reader and writer, including what each one leaves behind
 * when a read or write does not fit.
 */
#include "host/proto/payload_cursor.h"

#include <gtest/gtest.h>

namespace {

using host::proto::PayloadReader;
using host::proto::PayloadWriter;

TEST(PayloadCursor, ReadsLittleEndianAndFailsCleanlyWhenShort) {
    // Twelve bytes hold a u16, a u32 and a u16, then the IEEE 754 bit pattern 0x3F800000 of 1.0f
    // in the last four, so the reads end exactly at the end of the span.
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x80, 0x3f};
    PayloadReader r(bytes, sizeof bytes);
    std::uint16_t a = 0;
    std::uint32_t b = 0;
    std::uint16_t c = 0;
    float f = 0;
    EXPECT_FALSE(r.readU16(a));
    EXPECT_EQ(a, 0x0201);
    EXPECT_FALSE(r.readU32(b));
    EXPECT_EQ(b, 0x06050403u);
    EXPECT_FALSE(r.readU16(c));
    EXPECT_EQ(c, 0x0807);
    EXPECT_FALSE(r.readF32(f));
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(r.remaining(), 0u);

    std::uint64_t big = 0x1234;
    EXPECT_EQ(r.readU64(big), std::errc::not_enough_memory);
    EXPECT_EQ(big, 0x1234u) << "a failed read leaves the variable unchanged";
    float g = 5.0f;
    EXPECT_EQ(r.readF32(g), std::errc::not_enough_memory);
    EXPECT_EQ(g, 0.0f) << "a failed float read gives 0.0";
    std::uint8_t dst[2] = {9, 9};
    EXPECT_EQ(r.readBytes(dst, 2), std::errc::not_enough_memory);
    EXPECT_EQ(dst[0], 9);
}

TEST(PayloadCursor, WritesLittleEndianAndNothingWhenShort) {
    std::uint8_t out[7] = {};
    PayloadWriter w(out, sizeof out);
    EXPECT_FALSE(w.writeU32(0xA1B2C3D4));
    EXPECT_FALSE(w.writeU16(0x0102));
    // Six of the seven bytes are used, so this 2-byte write fails without touching the last byte.
    // The next one-byte write still lands at offset 6, which shows the failed write did not move
    // the cursor.
    EXPECT_EQ(w.writeU16(0xFFFF), std::errc::not_enough_memory);
    EXPECT_FALSE(w.writeU8(0x7E));
    const std::uint8_t expected[] = {0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x01, 0x7E};
    EXPECT_EQ(0, std::memcmp(out, expected, sizeof out));
    EXPECT_EQ(w.writeBytes("x", 1), std::errc::not_enough_memory);
}

}  // namespace
