/*
 * Tests the fixed-size payload codecs against byte images built by absolute offset, independent of
 * the codec's own cursors. Decoders must reject a span one byte short with invalid_argument and
 * one logged error, accept longer spans, and take each field from its table offset. Encoders must
 * write exactly the fixed size, zero-fill unused text bytes, cut text to fit with a closing NUL,
 * and write nothing when the buffer is short.
 */
#include "host/proto/proto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "golden.h"
#include "testsupport/log_capture.h"

namespace {

using namespace host::proto;
using golden::Bytes;

TEST(Payloads, DecodeSizesTooSmallAndLonger) {
    struct Case {
        const char* name;
        std::size_t size;
        core::Result<void> (*decode)(const std::uint8_t*, std::uint32_t);
    };
    // The packets are static so that the captureless lambdas below can name them and still convert
    // to the plain function pointer stored in Case.
    static GenericSubscribeReply0Packet a;
    static GetConnectedDevices0Packet b;
    static HmdLockResult0Packet c;
    static Setting0Packet d;
    static WandDescriptions1Packet e;
    static WandStateStream0Packet f;
    const Case cases[] = {
        {"GenericSubscribeReply0Packet", 10, [](const std::uint8_t* p, std::uint32_t n) { return decodeGenericSubscribeReply0Packet(p, n, a); }},
        {"GetConnectedDevices0Packet", 1177, [](const std::uint8_t* p, std::uint32_t n) { return decodeGetConnectedDevices0Packet(p, n, b); }},
        {"HmdLockResult0Packet", 42, [](const std::uint8_t* p, std::uint32_t n) { return decodeHmdLockResult0Packet(p, n, c); }},
        {"Setting0Packet", 539, [](const std::uint8_t* p, std::uint32_t n) { return decodeSetting0Packet(p, n, d); }},
        {"WandDescriptions1Packet", 897, [](const std::uint8_t* p, std::uint32_t n) { return decodeWandDescriptions1Packet(p, n, e); }},
        {"WandStateStream0Packet", 83, [](const std::uint8_t* p, std::uint32_t n) { return decodeWandStateStream0Packet(p, n, f); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testsupport::LogCapture capture;
        // Exactly as long as the span, so a sanitizer sees any read past its end.
        std::vector<std::uint8_t> shortBuf(k.size - 1);
        auto r = k.decode(shortBuf.data(), static_cast<std::uint32_t>(shortBuf.size()));
        ASSERT_TRUE(r.isError());
        EXPECT_EQ(r.error(), std::errc::invalid_argument);
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].level, 3);
        // For Setting0Packet the short span is 538 bytes against 539, so the message reads (0x21a
        // < 0x21b).
        const std::string expected = fmt::format("Buffer too small to decode '{}' packet to ({:#x} < {:#x}): ", k.name,
                                                 k.size - 1, k.size) +
                                     std::make_error_code(std::errc::invalid_argument).message();
        EXPECT_NE(capture.lines()[0].text.find(expected), std::string::npos) << capture.lines()[0].text;

        // Two bytes past the fixed size are ignored, and the decode still succeeds.
        std::vector<std::uint8_t> longer(k.size + 2);
        EXPECT_TRUE(k.decode(longer.data(), static_cast<std::uint32_t>(longer.size())).ok());
        EXPECT_TRUE(k.decode(nullptr, 0).isError());
    }
}

TEST(Payloads, GenericSubscribeReply) {
    // The 12-byte image has status at 0 (2 bytes) and handle at 2 (8 bytes), followed by two 0xFF
    // tail bytes that must not reach any field.
    auto g = Bytes(12).le(0, 0x0003, 2).le(2, 0x1122334455667788ull, 8).le(10, 0xFFFF, 2);
    GenericSubscribeReply0Packet p{};
    ASSERT_TRUE(decodeGenericSubscribeReply0Packet(g.b.data(), 12, p).ok());
    EXPECT_EQ(p.status, 3);
    EXPECT_EQ(p.handle, 0x1122334455667788ull);
}

// Entry i starts at 1 + 294 i and holds a kind byte, the 32-byte id at +1 and the 261-byte text at
// +33. Four entries after the count byte make 1177 bytes.
TEST(Payloads, GetConnectedDevicesDecodesAllFourEntries) {
    Bytes g(1177);
    g.le(0, 1, 1);
    for (int i = 0; i < 4; ++i) {
        g.le(1 + 294 * i, 2 + i, 1);
        g.text(2 + 294 * i, "glasses-" + std::to_string(i));
        g.text(34 + 294 * i, "text " + std::to_string(i));
    }
    GetConnectedDevices0Packet p{};
    ASSERT_TRUE(decodeGetConnectedDevices0Packet(g.b.data(), 1177, p).ok());
    // count is 1, yet all four entries come back filled, so the decoder copies every slot whatever
    // the count.
    EXPECT_EQ(p.count, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.devices[i].kind, 2 + i);
        EXPECT_EQ(textFieldView(p.devices[i].id), "glasses-" + std::to_string(i));
        EXPECT_EQ(textFieldView(p.devices[i].text), "text " + std::to_string(i));
    }
}

TEST(Payloads, HmdLockResult) {
    // status is at 0, the 32-byte glassesId at 2 and handle at 34.
    auto g = Bytes(42).le(0, 13, 2).text(2, "ABCDEF0123").le(34, 0x0000000000000ABCull, 8);
    HmdLockResult0Packet p{};
    ASSERT_TRUE(decodeHmdLockResult0Packet(g.b.data(), 42, p).ok());
    EXPECT_EQ(p.status, 13);
    EXPECT_EQ(textFieldView(p.glassesId), "ABCDEF0123");
    EXPECT_EQ(p.handle, 0xABCu);
}

TEST(Payloads, IdWithoutNulIsTakenWholeAndNeverReadPast) {
    // All 32 id bytes are 'Z' with no NUL, and the handle bytes after them are 0x01, so a view
    // that ran past the field would show extra characters.
    auto g = Bytes(42).le(0, 0, 2).text(2, std::string(32, 'Z')).le(34, 0x0101010101010101ull, 8);
    HmdLockResult0Packet p{};
    ASSERT_TRUE(decodeHmdLockResult0Packet(g.b.data(), 42, p).ok());
    EXPECT_EQ(textFieldView(p.glassesId), std::string(32, 'Z'));
}

TEST(Payloads, SettingRoundTripAgainstGolden) {
    Setting0Packet s{};
    setTextField(s.path, "hmd.params.ipd.value.G1");
    s.type = kSettingFloat;
    setTextField(s.stringValue, "abc");
    s.integerValue = -2;
    s.floatValue = 63.5;
    // The layout is path at 0 (261 bytes), type at 261, stringValue at 262, integerValue at 523
    // and floatValue at 531; -2 is the two's-complement 0xFFFFFFFFFFFFFFFE.
    auto g = Bytes(539).text(0, "hmd.params.ipd.value.G1").le(261, 0x40, 1).text(262, "abc").le(523, 0xFFFFFFFFFFFFFFFEull, 8).f64(531, 63.5);
    // The buffer is prefilled with 0xEE, so any byte the encoder skips, including text padding,
    // would differ from the zero-filled golden image.
    std::vector<std::uint8_t> out(539, 0xEE);
    auto n = encodeSetting0Packet(out.data(), 539, s);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 539u);
    EXPECT_EQ(out, g.b);

    Setting0Packet back{};
    ASSERT_TRUE(decodeSetting0Packet(g.b.data(), 539, back).ok());
    EXPECT_EQ(textFieldView(back.path), "hmd.params.ipd.value.G1");
    EXPECT_EQ(back.type, 0x40);
    EXPECT_EQ(back.integerValue, -2);
    EXPECT_EQ(back.floatValue, 63.5);
}

TEST(Payloads, EncodeRequestsAgainstGolden) {
    GenericSerial0Packet serial{};
    setTextField(serial.glassesId, "G-42");
    std::vector<std::uint8_t> out(32, 0xEE);
    ASSERT_EQ(*encodeGenericSerial0Packet(out.data(), 32, serial), 32u);
    EXPECT_EQ(out, Bytes(32).text(0, "G-42").b);

    GenericSubscribe0Packet sub{};
    setTextField(sub.glassesId, "G-42");
    sub.processId = 0x1234;
    out.assign(40, 0xEE);
    ASSERT_EQ(*encodeGenericSubscribe0Packet(out.data(), 40, sub), 40u);
    EXPECT_EQ(out, Bytes(40).text(0, "G-42").le(32, 0x1234, 8).b);

    HmdLockRequest0Packet lock{};
    setTextField(lock.glassesId, "G-42");
    lock.processId = 77;
    lock.clientByte = 128;
    setTextField(lock.libraryVersion, "1.0.1");
    setTextField(lock.displayName, "Obelin");
    setTextField(lock.applicationId, "app.id");
    setTextField(lock.applicationVersion, "0.1.0");
    lock.clientValue = 0x0102030405060708ull;
    out.assign(1093, 0xEE);
    // The layout is the 32-byte id, processId at 32, clientByte at 40, four 261-byte text fields
    // at 41, 302, 563 and 824, and clientValue at 1085, ending at 1093.
    ASSERT_EQ(*encodeHmdLockRequest0Packet(out.data(), 1093, lock), 1093u);
    EXPECT_EQ(out, Bytes(1093)
                       .text(0, "G-42")
                       .le(32, 77, 8)
                       .le(40, 128, 1)
                       .text(41, "1.0.1")
                       .text(302, "Obelin")
                       .text(563, "app.id")
                       .text(824, "0.1.0")
                       .le(1085, 0x0102030405060708ull, 8)
                       .b);
}

TEST(Payloads, EncodeIntoTooSmallBufferFailsAndWritesNothing) {
    testsupport::LogCapture capture;
    HmdLockRequest0Packet lock{};
    std::vector<std::uint8_t> out(1092, 0xEE);
    // 1092 is one byte under the 1093-byte fixed size, which the log prints as 0x444 < 0x445.
    auto r = encodeHmdLockRequest0Packet(out.data(), 1092, lock);
    ASSERT_TRUE(r.isError());
    EXPECT_EQ(r.error(), std::errc::invalid_argument);
    EXPECT_TRUE(capture.contains("Buffer too small to encode 'HmdLockRequest0Packet' packet to (0x444 < 0x445)"));
    // The size check comes before any write, so the buffer keeps its 0xEE fill.
    EXPECT_EQ(out, std::vector<std::uint8_t>(1092, 0xEE));
    EXPECT_EQ(*encodeEmptyRequest(nullptr, 0, EmptyRequest{}), 0u);
}

TEST(Payloads, TextFieldsCutAndZeroFill) {
    HmdLockRequest0Packet lock{};
    std::memset(&lock, 'x', sizeof lock);  // garbage everywhere, no NUL in any field
    setTextField(lock.glassesId, "id");
    setTextField(lock.libraryVersion, "1.0.1");
    setTextField(lock.applicationId, "app");
    setTextField(lock.applicationVersion, "v");
    const std::string longName(300, 'n');
    std::vector<std::uint8_t> out(1093);
    ASSERT_TRUE(encodeHmdLockRequest0Packet(out.data(), 1093, lock).ok());
    // displayName held 261 'x' without a NUL: sent as 260 characters and a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[302]), 260), std::string(260, 'x'));
    // Byte 562 (302 + 260) is the last of displayName's 261 bytes, so the encoder puts a NUL where
    // the final 'x' was.
    EXPECT_EQ(out[562], 0);

    setTextField(lock.displayName, longName);
    ASSERT_TRUE(encodeHmdLockRequest0Packet(out.data(), 1093, lock).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[302]), 260), std::string(260, 'n'));
    EXPECT_EQ(out[562], 0);

    // An embedded NUL ends the text: only "abc" is sent and every byte from 305 through 562 is
    // zero, so "def" never reaches the wire.
    setTextField(lock.displayName, std::string_view("abc\0def", 7));
    ASSERT_TRUE(encodeHmdLockRequest0Packet(out.data(), 1093, lock).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[302]), 3), "abc");
    for (int i = 305; i < 563; ++i) ASSERT_EQ(out[i], 0) << i;
}

// The image has header0, header1 and header2 at 0, 8 and 16, the 32-byte id at 24, count at 56,
// then eight 105-byte wands from 57, giving 57 + 8 * 105 = 897.
TEST(Payloads, WandDescriptions) {
    auto build = [](std::uint8_t count) {
        Bytes g(897);
        g.le(0, 0x11, 8).le(8, 0x22, 8).le(16, 0x33, 8).text(24, "wand-list").le(56, count, 1);
        for (int i = 0; i < 8; ++i) {
            const std::size_t e = 57 + 105 * i;
            // Inside a wand the wire order differs from the struct's: value9, value13, value17,
            // value21 and value29 fill offsets 9 to 36, before the byte arrays at 37, 57 and 89.
            g.le(e + 0, 0xA0 + i, 4).le(e + 4, 10 + i, 1).le(e + 5, 5, 1).le(e + 6, 6, 1).le(e + 7, 0x0707, 2);
            g.le(e + 9, 9, 4).le(e + 13, 13, 4).le(e + 17, 17, 4).le(e + 21, 21, 8).le(e + 29, 29, 8);
            g.text(e + 37, "twenty").text(e + 57, "thirty-two").text(e + 89, "sixteen");
        }
        return g;
    };
    // For count 0, 3 and 8 alike, count is returned as received and all eight wand slots are
    // decoded.
    for (std::uint8_t count : {0, 3, 8}) {
        auto g = build(count);
        WandDescriptions1Packet p{};
        ASSERT_TRUE(decodeWandDescriptions1Packet(g.b.data(), 897, p).ok());
        EXPECT_EQ(p.count, count);
        EXPECT_EQ(p.header0, 0x11u);
        EXPECT_EQ(p.header2, 0x33u);
        EXPECT_EQ(textFieldView(p.id), "wand-list");
        for (int i = 0; i < 8; ++i) {
            const auto& w = p.wands[i];
            EXPECT_EQ(w.value0, 0xA0u + i);
            EXPECT_EQ(w.wandId, 10 + i);
            EXPECT_EQ(w.value7, 0x0707);
            EXPECT_EQ(w.value9, 9u);
            EXPECT_EQ(w.value17, 17u);
            EXPECT_EQ(w.value29, 29u);
            // The 32-byte field holds "thirty-two" followed by zeros, so reading it as a C string
            // stops at the first zero.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.bytes57)), "thirty-two");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.bytes89)), "sixteen");
        }
    }
    testsupport::LogCapture capture;
    // A count of 9 exceeds kMaxWands (8). The span still has its full size, yet the decode fails
    // with internalError and a log line that names both numbers.
    auto g = build(9);
    WandDescriptions1Packet p{};
    auto r = decodeWandDescriptions1Packet(g.b.data(), 897, p);
    ASSERT_TRUE(r.isError());
    EXPECT_EQ(r.error(), logg::internalError());
    EXPECT_TRUE(capture.contains("Cannot decode malformed WandDescriptions1Packet with 9 wands, max is 8"));
}

TEST(Payloads, WandStateStream) {
    // The wire order differs from the struct: wandId at 0, sequence at 1, flags at 9, buttons at
    // 17, battery at 18, analog from 19, and rotation as w, x, y, z from 31. The three positions
    // follow at 47, 59 and 71, ending at 83.
    auto g = Bytes(83)
                 .le(0, 7, 1)
                 .le(1, 0x0102030405060708ull, 8)
                 .le(9, 0x3F, 8)
                 .le(17, 0xA5, 1)
                 .le(18, 90, 1)
                 .f32(19, 0.1f).f32(23, 0.2f).f32(27, 0.3f)
                 .f32(31, 0.9f).f32(35, 0.1f).f32(39, 0.2f).f32(43, 0.3f)
                 .f32(47, 1).f32(51, 2).f32(55, 3)
                 .f32(59, 4).f32(63, 5).f32(67, 6)
                 .f32(71, 7).f32(75, 8).f32(79, 9);
    WandStateStream0Packet p{};
    ASSERT_TRUE(decodeWandStateStream0Packet(g.b.data(), 83, p).ok());
    EXPECT_EQ(p.wandId, 7);
    EXPECT_EQ(p.sequence, 0x0102030405060708ull);
    EXPECT_EQ(p.flags, 0x3Fu);
    EXPECT_EQ(p.buttons, 0xA5);
    EXPECT_EQ(p.battery, 90);
    EXPECT_EQ(p.analog[2], 0.3f);
    EXPECT_EQ(p.rotation.w, 0.9f);
    EXPECT_EQ(p.rotation.x, 0.1f);
    EXPECT_EQ(p.rotation.z, 0.3f);
    EXPECT_EQ(p.position1[0], 1.0f);
    EXPECT_EQ(p.position2[1], 5.0f);
    EXPECT_EQ(p.position3[2], 9.0f);
}

}  // namespace
