// The glasses' USB packets against bytes written out by hand from the packet
// tables (little-endian; 1.0f is 00 00 80 3F, 0.5f 00 00 00 3F, 2.0f 00 00 00 40,
// -1.0f 00 00 80 BF).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "hmd/usb/proto/hmdproto/proto.h"
#include "logg/log.h"
#include "testsupport/log_capture.h"

namespace {

namespace p = hmd::usb::proto::hmdproto;
using Bytes = std::vector<std::uint8_t>;

// Short packets and rejected headers fail with this plain code. A decoded pose that fails
// validation returns the internal error instead.
const std::error_code kInvalidArgument = std::make_error_code(std::errc::invalid_argument);

// Type 4, device time 5, rotation w 1 x 0 y 0 z 0, position (0.5, -1, 2), game board 2.
const Bytes kPose = {
    0x04,                                            // type
    0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // device time
    0x00, 0x00, 0x80, 0x3F,                          // rotation w
    0x00, 0x00, 0x00, 0x00,                          // x
    0x00, 0x00, 0x00, 0x00,                          // y
    0x00, 0x00, 0x00, 0x00,                          // z
    0x00, 0x00, 0x00, 0x3F,                          // position x
    0x00, 0x00, 0x80, 0xBF,                          // position y
    0x00, 0x00, 0x00, 0x40,                          // position z
    0x02,                                            // game board
};

// Overwrites the four bytes at offset with the float's bits, least significant first as on the
// wire. In kPose, w, x, y and z start at 9, 13, 17 and 21, and the position at 25, 29 and 33.
Bytes withFloat(Bytes packet, std::size_t offset, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i) packet[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return packet;
}
// The time starts at byte 1, right after the type byte.
Bytes withTime(Bytes packet, std::uint64_t time) {
    for (int i = 0; i < 8; ++i) packet[1 + i] = static_cast<std::uint8_t>(time >> (8 * i));
    return packet;
}

core::Result<void> decode(const Bytes& packet, p::GlassesPose0& pose) {
    return p::decodeGlassesPose0(packet.data(), packet.size(), pose);
}

// The bytes 08 down to 01, read least significant first, give 0x0102030405060708. The two extra
// bytes of the full reply change nothing, and lengths of 7 or 0 fail.
TEST(GetDeviceTime0, ReadsEightLittleEndianBytes) {
    const Bytes reply = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB};
    std::uint64_t time = 0;
    ASSERT_TRUE(p::decodeGetDeviceTime0(reply.data(), 8, time));
    EXPECT_EQ(time, 0x0102030405060708u);
    time = 0;
    ASSERT_TRUE(p::decodeGetDeviceTime0(reply.data(), reply.size(), time));
    EXPECT_EQ(time, 0x0102030405060708u);
    EXPECT_EQ(p::decodeGetDeviceTime0(reply.data(), 7, time).error(), kInvalidArgument);
    EXPECT_EQ(p::decodeGetDeviceTime0(reply.data(), 0, time).error(), kInvalidArgument);
}

// The byte after the type is never looked at. A zero length fails even over kPose, whose first
// byte is a valid 4, which shows the length is tested before the byte.
TEST(BulkInPacketType, AcceptsOneToFour) {
    for (std::uint8_t type : {1, 2, 3, 4}) {
        const Bytes packet = {type, 0xFF};
        auto decoded = p::decodeBulkInPacketType(packet.data(), packet.size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, type);
    }
    for (std::uint8_t type : {0, 5, 7, 255}) {
        const Bytes packet = {type};
        EXPECT_EQ(p::decodeBulkInPacketType(packet.data(), 1).error(), kInvalidArgument) << int(type);
    }
    EXPECT_EQ(p::decodeBulkInPacketType(kPose.data(), 0).error(), kInvalidArgument);
}

// A successful decode must leave no log line.
TEST(GlassesPose0, DecodesEveryField) {
    testsupport::LogCapture log;
    p::GlassesPose0 pose;
    ASSERT_TRUE(decode(kPose, pose));
    EXPECT_EQ(pose.deviceTime, 5u);
    EXPECT_EQ(pose.rotation.w, 1.0f);
    EXPECT_EQ(pose.rotation.x, 0.0f);
    EXPECT_EQ(pose.rotation.y, 0.0f);
    EXPECT_EQ(pose.rotation.z, 0.0f);
    EXPECT_EQ(pose.position.x, 0.5f);
    EXPECT_EQ(pose.position.y, -1.0f);
    EXPECT_EQ(pose.position.z, 2.0f);
    EXPECT_EQ(pose.gameboardType, 2);
    EXPECT_TRUE(log.lines().empty());
}

// A packet one byte short fails before any reading, so no line is logged. The 26 bytes of 0xEE
// after a full packet are ignored.
TEST(GlassesPose0, SizeBounds) {
    testsupport::LogCapture log;
    p::GlassesPose0 pose;
    const Bytes short37(kPose.begin(), kPose.end() - 1);
    EXPECT_EQ(decode(short37, pose).error(), kInvalidArgument);
    EXPECT_TRUE(log.lines().empty());

    Bytes long64 = kPose;
    long64.resize(64, 0xEE);
    p::GlassesPose0 fromLong;
    ASSERT_TRUE(decode(long64, fromLong));
    EXPECT_EQ(fromLong.position.z, 2.0f);
    EXPECT_EQ(fromLong.gameboardType, 2);
}

// n is 4 in both cases, so each component is divided by 2: y 2 becomes exactly 1, and w 2 alone
// becomes 1 the same way.
TEST(GlassesPose0, RotationIsNormalised) {
    // Rotation order on the wire is w, x, y, z: (w 0, x 0, y 2, z 0) is y = 1.
    Bytes packet = withFloat(withFloat(kPose, 9, 0.0f), 17, 2.0f);
    p::GlassesPose0 pose;
    ASSERT_TRUE(decode(packet, pose));
    EXPECT_EQ(pose.rotation.y, 1.0f);
    EXPECT_EQ(pose.rotation.w, 0.0f);

    p::GlassesPose0 doubled;
    ASSERT_TRUE(decode(withFloat(kPose, 9, 2.0f), doubled));
    EXPECT_EQ(doubled.rotation.w, 1.0f);
}

// One packet and whether decoding must accept it.
struct Validity {
    const char* name;
    Bytes packet;
    bool valid;
};

class GlassesPose0Validity : public ::testing::TestWithParam<Validity> {};

// An accepted packet logs nothing. A rejected one returns the internal error and logs exactly one
// line naming the invalid fields.
TEST_P(GlassesPose0Validity, Decides) {
    testsupport::LogCapture log;
    p::GlassesPose0 pose;
    auto result = decode(GetParam().packet, pose);
    if (GetParam().valid) {
        EXPECT_TRUE(result) << result.error();
        EXPECT_TRUE(log.lines().empty());
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), logg::internalError());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.texts()[0].find("GlassesPose0 packet contains invalid fields"), std::string::npos);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// This is kPose with time 0 and the position zeroed. Its rotation is already the identity, the
// only pose a packet without a time may carry.
const Bytes kNoPose = withFloat(withFloat(withFloat(withTime(kPose, 0), 25, 0), 29, 0), 33, 0);

// zero_rotation leaves n at 0, so nothing is normalised, and a timed norm of 0 fails.
// no_time_turned normalises to x 1, a unit rotation that is still not the identity. A time with
// the top bit set is negative as a signed value and falls under the no-time rule. The NaN and
// infinite cases fail the finiteness test, which comes before the time is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlassesPose0Validity,
    ::testing::Values(
        Validity{"timed", kPose, true},
        Validity{"zero_rotation", withFloat(kPose, 9, 0.0f), false},
        Validity{"no_time_identity", kNoPose, true},
        Validity{"no_time_moved", withFloat(kNoPose, 33, 0.001f), false},
        Validity{"no_time_turned", withFloat(withFloat(kNoPose, 9, 0.0f), 13, 1.0f), false},
        Validity{"negative_time_identity", withTime(kNoPose, 0x8000000000000001u), true},
        Validity{"negative_time_moved", withTime(kPose, 0x8000000000000001u), false},
        Validity{"nan_rotation", withFloat(kPose, 13, kNaN), false},
        Validity{"infinite_rotation", withFloat(kPose, 21, kInf), false},
        Validity{"nan_position", withFloat(kPose, 29, kNaN), false},
        Validity{"infinite_position", withFloat(kPose, 25, -kInf), false},
        Validity{"no_time_nan_position", withFloat(kNoPose, 25, kNaN), false}),
    [](const auto& info) { return std::string(info.param.name); });

// flags 1, plane 4, width 2432, rows 768, left (0, 0, 1216, 768), right (1216, 0,
// 1216, 768); left eye rect (0.5, 0.5, 1, 2), rotation z = 1, position (-0.5, 0,
// 2); right eye rect (0.5, 0.5, 1, 2), rotation x = 1, position (0.5, 0, 2).
p::SetFramebufferData0 goodHeader() {
    // Both rectangles fill the frame exactly: the right one ends at 1216 + 1216 = 2432, the width,
    // and 2432 is 152 times 16.
    p::SetFramebufferData0 h;
    h.flags = 1;
    h.plane = 4;
    h.reserved = 9;  // never written
    h.width = 2432;
    h.rows = 768;
    h.left = {0, 0, 1216, 768};
    h.right = {1216, 0, 1216, 768};
    // Quaternion braces are x, y, z, w, so {0, 0, 1, 0} is z = 1 and {1, 0, 0, 0} is x = 1.
    h.leftEye = {0.5f, 0.5f, 1.0f, 2.0f, {0, 0, 1, 0}, {-0.5f, 0, 2.0f}};
    h.rightEye = {0.5f, 0.5f, 1.0f, 2.0f, {1, 0, 0, 0}, {0.5f, 0, 2.0f}};
    return h;
}

// 2432 is 0x0980, 768 is 0x0300 and 1216 is 0x04C0, each written low byte first. The reserved byte
// is 0 although the record holds 9. Each eye rotation follows the wire order w, x, y, z, so the
// left eye's 1.0 is its fourth float and the right eye's is the second; -0.5 is 00 00 00 BF.
const Bytes kGoodHeader = {
    0x01, 0x01, 0x04, 0x00,  // type, flags, plane, reserved
    0x80, 0x09, 0x00, 0x03,  // width 2432, rows 768
    0x00, 0x00, 0x00, 0x00, 0xC0, 0x04, 0x00, 0x03,  // left rectangle
    0xC0, 0x04, 0x00, 0x00, 0xC0, 0x04, 0x00, 0x03,  // right rectangle
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40,  // left rect
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,  // w x y z
    0x00, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,                          // position
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40,  // right rect
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // w x y z
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,                          // position
};

// The buffer is larger than the header and pre-filled, to show that nothing past byte 112 is
// touched.
TEST(SetFramebufferData0, EncodesTheHeaderTable) {
    ASSERT_EQ(kGoodHeader.size(), 112u);
    Bytes out(200, 0xEE);
    auto written = p::encodeSetFramebufferData0Header(out.data(), out.size(), goodHeader());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 112u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 112), kGoodHeader);
    EXPECT_EQ(Bytes(out.begin() + 112, out.end()), Bytes(88, 0xEE)) << "wrote past the header";
}

// The buffer is one byte too small: the call fails and the buffer is unchanged.
TEST(SetFramebufferData0, BufferMustHoldTheHeader) {
    Bytes out(111, 0xEE);
    EXPECT_EQ(p::encodeSetFramebufferData0Header(out.data(), out.size(), goodHeader()).error(), kInvalidArgument);
    EXPECT_EQ(out, Bytes(111, 0xEE));
}

// A change made to goodHeader() and whether the result must pass.
struct HeaderCase {
    const char* name;
    void (*change)(p::SetFramebufferData0&);
    bool valid;
};

class HeaderRules : public ::testing::TestWithParam<HeaderCase> {};

// The encoder and the public validator must agree, a rejected header must leave the buffer
// untouched, and neither outcome may log.
TEST_P(HeaderRules, Decide) {
    testsupport::LogCapture log;
    p::SetFramebufferData0 h = goodHeader();
    GetParam().change(h);
    Bytes out(112, 0xEE);
    auto written = p::encodeSetFramebufferData0Header(out.data(), out.size(), h);
    EXPECT_EQ(p::validateSetFramebufferData0Header(h), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_TRUE(written);
    } else {
        EXPECT_EQ(written.error(), kInvalidArgument);
        EXPECT_EQ(out, Bytes(112, 0xEE));
    }
    EXPECT_TRUE(log.lines().empty());
}

// 2448 is a multiple of 16 and breaks only the width limit. In width_not_multiple_of_16 the
// rectangles still fit 1224, so only the multiple rule fails. 1217 + 1216 = 2433 and 1 + 768 = 769
// each go one past. 65535 + 2 would be 1 in 16 bits but is 65537 here. sqrt(1.001) squares to
// about 1.001, which is 0.001 off and past the 0.0001 tolerance, while 1.00005 is within it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderRules,
    ::testing::Values(
        HeaderCase{"full", [](p::SetFramebufferData0&) {}, true},
        HeaderCase{"too_wide", [](p::SetFramebufferData0& h) { h.width = 2448; }, false},
        HeaderCase{"too_many_rows", [](p::SetFramebufferData0& h) { h.rows = 769; }, false},
        HeaderCase{"width_not_multiple_of_16", [](p::SetFramebufferData0& h) { h.width = 1224; h.left.width = 600; h.right = {612, 0, 600, 768}; }, false},
        HeaderCase{"small_frame", [](p::SetFramebufferData0& h) { h.width = 1216; h.rows = 300; h.left = {0, 0, 608, 300}; h.right = {608, 0, 608, 300}; }, true},
        HeaderCase{"right_one_pixel_out", [](p::SetFramebufferData0& h) { h.right.x = 1217; }, false},
        HeaderCase{"left_below_rows", [](p::SetFramebufferData0& h) { h.left.y = 1; }, false},
        HeaderCase{"sum_does_not_wrap", [](p::SetFramebufferData0& h) { h.right = {65535, 0, 2, 768}; }, false},
        HeaderCase{"height_does_not_wrap", [](p::SetFramebufferData0& h) { h.left = {0, 65535, 16, 2}; }, false},
        HeaderCase{"garbage_eyes_without_flag", [](p::SetFramebufferData0& h) {
            // With the flag clear, NaN, infinite and non-unit eye values pass, because the eye
            // blocks go unchecked.
            h.flags = 0;
            h.leftEye = {-1, kNaN, 0, -5, {3, 3, 3, 3}, {kInf, 0, 0}};
        }, true},
        HeaderCase{"zero_rect_width", [](p::SetFramebufferData0& h) { h.leftEye.rectWidth = 0; }, false},
        HeaderCase{"negative_rect_height", [](p::SetFramebufferData0& h) { h.rightEye.rectHeight = -1; }, false},
        HeaderCase{"rotation_norm_1_001", [](p::SetFramebufferData0& h) { h.rightEye.rotation = {0, 0, 0, std::sqrt(1.001f)}; }, false},
        HeaderCase{"rotation_norm_1_00005", [](p::SetFramebufferData0& h) { h.rightEye.rotation = {0, 0, 0, std::sqrt(1.00005f)}; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first eye float sits at byte 24, after 4 bytes of type, flags, plane and reserved, 4 of
// width and rows, and 16 of rectangles. -1.0f is 00 00 80 BF.
TEST(SetFramebufferData0, EyeBlocksWithoutFlagAreWrittenAsGiven) {
    p::SetFramebufferData0 h = goodHeader();
    h.flags = 0;
    h.leftEye.rectX = -1.0f;
    Bytes out(112);
    ASSERT_TRUE(p::encodeSetFramebufferData0Header(out.data(), out.size(), h));
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 28), (Bytes{0x00, 0x00, 0x80, 0xBF}));
}

}  // namespace
