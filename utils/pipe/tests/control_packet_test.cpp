/*
 * Tests the control-packet codec against hand-written byte strings, so a change to byte order or
 * field layout fails here. It also checks that short buffers are refused along with their log
 * lines, that decoding ignores trailing bytes and keeps unknown type bytes, and that both range
 * checks stay correct where a 32-bit sum would wrap.
 */
#include "utils/pipe/control_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/log_capture.h"

namespace {

using utils::pipe::ControlPacket;
using utils::pipe::ControlPacketType;

TEST(ControlPacket, DecodesHandWrittenBytes) {
    // DataAvailable, offset 0x00012345, size 0x80000, then two zero values.
    const std::vector<std::uint8_t> bytes = {0x03, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto packet = utils::pipe::decodeControlPacket(bytes.data(), bytes.size());
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->type, ControlPacketType::DataAvailable);
    EXPECT_EQ(packet->values[0], 0x12345u);
    EXPECT_EQ(packet->values[1], 0x80000u);
    EXPECT_EQ(packet->values[2], 0u);
    EXPECT_EQ(packet->values[3], 0u);
}

TEST(ControlPacket, EncodesSetupWithHandleHalves) {
    // Values 2 and 3 are the low and high halves of the mapping handle, here 0x0123456789ABCDEF,
    // each written little-endian.
    const ControlPacket setup{ControlPacketType::Setup, {0x100000, 0x2000, 0x89ABCDEF, 0x01234567}};
    // The three spare bytes start at zero, so they show whether the encoder writes past byte 17.
    std::uint8_t out[20] = {};
    auto written = utils::pipe::encodeControlPacket(setup, out, sizeof out);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 17u);
    const std::uint8_t expected[17] = {0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0x00,
                                       0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 17), std::vector<std::uint8_t>(expected, expected + 17));
    EXPECT_EQ(out[17], 0) << "nothing is written past the packet";
}

TEST(ControlPacket, ShortBuffersAreRefusedWithTheirLengths) {
    testsupport::LogCapture log;
    std::uint8_t bytes[17] = {0x04};
    // 0 and 16 span the too-short lengths; the log check afterwards matches the last attempt, 16
    // against 17, shown in hex.
    for (std::size_t length : {0u, 1u, 16u}) {
        auto packet = utils::pipe::decodeControlPacket(bytes, length);
        ASSERT_FALSE(packet) << length;
        EXPECT_EQ(packet.error(), std::errc::invalid_argument);
    }
    EXPECT_TRUE(log.contains("Buffer too small to decode packet (0x10 < 0x11)"));
    // A capacity of 16 must be refused before any byte is written.
    auto encoded = utils::pipe::encodeControlPacket(ControlPacket{}, bytes, 16);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), std::errc::invalid_argument);
    EXPECT_TRUE(log.contains("Buffer to small to encode packet to (0x10 < 0x11)"));
}

TEST(ControlPacket, BytesAfterThePacketAreIgnoredAndUnknownTypesKept) {
    // 0x7F is not a listed type; after the 17 bytes the decoder reads come two 0xEE bytes and five
    // zeros, all ignored.
    std::uint8_t bytes[24] = {0x7F, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xEE, 0xEE};
    auto packet = utils::pipe::decodeControlPacket(bytes, sizeof bytes);
    ASSERT_TRUE(packet);
    EXPECT_EQ(static_cast<int>(packet->type), 0x7F);
    EXPECT_EQ(packet->values, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
}

// The arguments are 64-bit so nothing wraps: for offset 0xFFFFFFF0 in a region of 0xFFFFFFFF,
// region minus offset is 0xF, so a size of 0x20 fails, where a 32-bit sum of 0x10 would have
// passed.
TEST(ControlPacket, RangeChecksHoldAtTheLimitsOf32Bits) {
    struct Case {
        std::uint64_t offset, size, region;
        bool fits;
    } cases[] = {
        {0, 0, 0, true},
        {0, 100, 100, true},
        {100, 0, 100, true},
        {1, 100, 100, false},
        {101, 0, 100, false},
        {0xFFFFFFF0u, 0x20, 0xFFFFFFFFu, false},  // would wrap in 32 bits
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utils::pipe::fitsRegion(c.offset, c.size, c.region), c.fits) << c.offset << "+" << c.size;
    }
    EXPECT_TRUE(utils::pipe::regionsFitView(0x1000, 0x1000, 0x2000));
    EXPECT_FALSE(utils::pipe::regionsFitView(0x1000, 0x1001, 0x2000));
    // The two sizes are widened before they are added, so 0x1FFFFFFFE is compared with the view
    // rather than a wrapped 0xFFFFFFFE.
    EXPECT_FALSE(utils::pipe::regionsFitView(0xFFFFFFFFu, 0xFFFFFFFFu, 0x10000));
}

}  // namespace
