/*
 * Checks the 16-byte message header codec against fixed big-endian byte images in both directions,
 * and checks that spans shorter than 16 bytes fail with not_enough_memory.
 */
#include "host/proto/packet_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace host::service;

TEST(PacketHeader, BigEndianLayout) {
    PacketHeader h;
    h.requestId = 0x1000;
    std::uint8_t out[16];
    ASSERT_FALSE(encodePacketHeader(out, sizeof out, h));
    // Major, minor and patch are 32-bit words at 0, 4 and 8, flags and reserved are single bytes
    // at 12 and 13, and requestId is a 16-bit word at 14; a default header carries 1 in the second
    // word.
    const std::uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x10, 0x00};
    EXPECT_EQ(0, std::memcmp(out, expected, 16));

    const std::uint8_t reply[16] = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0x01, 0x55, 0x30, 0x01};
    PacketHeader r;
    ASSERT_FALSE(decodePacketHeader(reply, sizeof reply, r));
    EXPECT_EQ(r.major, 2u);
    EXPECT_EQ(r.minor, 3u);
    EXPECT_EQ(r.patch, 4u);
    EXPECT_EQ(r.flags, kPacketFlagError);
    EXPECT_EQ(r.reserved, 0x55);
    EXPECT_EQ(r.requestId, 0x3001);
}

TEST(PacketHeader, ShortSpansFail) {
    std::vector<std::uint8_t> fifteen(15);
    PacketHeader h;
    EXPECT_EQ(decodePacketHeader(fifteen.data(), fifteen.size(), h), std::errc::not_enough_memory);
    EXPECT_EQ(encodePacketHeader(fifteen.data(), fifteen.size(), h), std::errc::not_enough_memory);
    const std::uint8_t code[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x02};
    BigEndianReader r(code, 8);
    std::uint64_t v = 0;
    // Only the first 8-byte read fits the span, and a false result means success; the second read
    // finds the span used up.
    EXPECT_FALSE(r.readU64BE(v));
    EXPECT_EQ(v, 0x0102u);
    EXPECT_EQ(r.readU64BE(v), std::errc::not_enough_memory);
}

}  // namespace
