/*
 * Tests the client's wire-header code: the 16-byte big-endian request header, how
 * `checkReplyHeader` accepts or maps hand-built replies to errors, status decoding,
 * status-to-error mapping and codec payload sizes. The `header` and `withCode` helpers build every
 * reply byte by byte, so the expected layouts do not depend on the code under test. Each table
 * case runs under its own `LogCapture`, which lets the test require an exact logged line, or none,
 * for that case alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "host/service/client/payload_codec.h"
#include "host/service/client/reply_header.h"
#include "testsupport/log_capture.h"

namespace {

using namespace host::service;
using Bytes = std::vector<std::uint8_t>;

// Reply bytes written by hand: major, minor, patch big-endian, flags, reserved, id.
Bytes header(std::uint32_t major, std::uint8_t flags, std::uint16_t id, std::uint32_t minor = 1,
             std::uint32_t patch = 0) {
    // Bytes 0-3 hold major big-endian, then minor and patch. Only their low byte is set, so test
    // values stay below 256. Byte 12 holds the flags, byte 13 is zero and bytes 14-15 hold the id.
    // For example, header(0, 1, 0x2105) ends 01 00 21 05.
    return {static_cast<std::uint8_t>(major >> 24), static_cast<std::uint8_t>(major >> 16),
            static_cast<std::uint8_t>(major >> 8),  static_cast<std::uint8_t>(major),
            0, 0, 0, static_cast<std::uint8_t>(minor),
            0, 0, 0, static_cast<std::uint8_t>(patch),
            flags, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

Bytes withCode(Bytes b, std::uint64_t code) {
    // Appends the 64-bit error code big-endian after the header, so withCode(header(...), 4) is 24
    // bytes whose last eight are 00 00 00 00 00 00 00 04.
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(code >> (8 * i)));
    return b;
}

// The expected bytes are major 0, minor 1, patch 0 and flags 0, with the id 0x3001 in the last two
// bytes, high byte first.
TEST(RequestHeader, BigEndianProtocolZeroOneZero) {
    std::uint8_t out[16];
    writeRequestHeader(out, 0x3001);
    EXPECT_EQ(Bytes(out, out + 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x30, 0x01}));
}

struct HeaderCase {
    const char* name;
    Bytes reply;
    std::error_code expected;  // empty: accepted
    const char* logged;        // nullptr: nothing logged
};

// The table shows the order of checks: size first, then a major other than 0, and only then the
// error flag with its code. Flag bits other than bit 0 do not make a reply an error. Sizes and
// codes appear in hex in the log, so 15 bytes reads "0xf < 0x10".
TEST(ReplyHeader, Cases) {
    const std::vector<HeaderCase> cases = {
        {"plain reply", header(0, 0, 0x1000), {}, nullptr},
        {"id differs from the request", header(0, 0, 0x7777), {}, nullptr},
        {"minor and patch never fail", header(0, 0, 0x1000, 9, 9), {}, nullptr},
        {"other flag bits ignored", header(0, 0xFE, 0x1000), {}, nullptr},
        {"15 bytes", Bytes(15, 0), Error::InvalidPacketHeader, "Header too small (0xf < 0x10)"},
        {"empty", Bytes{}, Error::InvalidPacketHeader, "Header too small (0x0 < 0x10)"},
        {"major 1", header(1, 0, 0x1000), Error::ServerProtocolIncompatible, nullptr},
        {"major 1 beats the error flag", withCode(header(1, 1, 0x1000), 4), Error::ServerProtocolIncompatible,
         nullptr},
        {"code 1", withCode(header(0, 1, 0x1000), 1), Error::ClientProtocolIncompatible, nullptr},
        {"code 3", withCode(header(0, 1, 0x1000), 3), Error::RequestIdUnknown, nullptr},
        {"code 4", withCode(header(0, 1, 0x1000), 4), Error::DeviceNotFound, nullptr},
        {"code 2", withCode(header(0, 1, 0x2105), 2), ClientError::UnknownServiceError,
         "Service error 0x2 is unknown [RequestID:0x2105] [ProtoVer:0.1.0]"},
        {"code 0", withCode(header(0, 1, 0x1000), 0), ClientError::UnknownServiceError,
         "Service error 0x0 is unknown [RequestID:0x1000] [ProtoVer:0.1.0]"},
        {"error flag, code cut short", header(0, 1, 0x1000), Error::InvalidPacketHeader, "Error reply too short"},
    };
    // A fresh capture per case keeps one case's log lines from being counted against the next.
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        auto result = checkReplyHeader(c.reply.data(), c.reply.size());
        if (!c.expected) {
            EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().message();
        } else {
            ASSERT_TRUE(result.isError()) << c.name;
            EXPECT_EQ(result.error(), c.expected) << c.name;
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
            // Exactly one line is required, at level 3.
            ASSERT_EQ(log.lines().size(), 1u) << c.name;
            EXPECT_EQ(log.lines()[0].level, 3) << c.name;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.name;
        }
    }
}

TEST(ReplyHeader, ErrorCodeIsReadFromReceivedBytesOnly) {
    // The code's bytes lie beyond what was received: refused, whatever they say.
    Bytes buffer = withCode(header(0, 1, 0x1000), 4);
    testsupport::LogCapture log;
    // The buffer holds 24 bytes but only 20 are reported. The code at bytes 16-23 then lies partly
    // outside the reply, so the reply is refused.
    auto result = checkReplyHeader(buffer.data(), 20);
    EXPECT_EQ(result.error(), Error::InvalidPacketHeader);
}

TEST(ReplyHeader, AcceptedHeaderCarriesItsFields) {
    const Bytes reply = header(0, 0, 0x2200, 3, 4);
    auto result = checkReplyHeader(reply.data(), reply.size());
    ASSERT_TRUE(result.ok());
    // An accepted header exposes the request id, minor and patch it read. Here they are 0x2200, 3
    // and 4.
    EXPECT_EQ(result->requestId, 0x2200);
    EXPECT_EQ(result->minor, 3u);
    EXPECT_EQ(result->patch, 4u);
}

TEST(StatusReply, Decoding) {
    // The 0xAAAA sentinel shows whether a failed decode wrote to the output.
    std::uint16_t status = 0xAAAA;
    const std::uint8_t one[] = {0x05};
    EXPECT_EQ(decodeStatusReply({one, 1}, status).error(), std::errc::invalid_argument);
    EXPECT_EQ(decodeStatusReply({nullptr, 0}, status).error(), std::errc::invalid_argument);
    // Inputs of 0 or 1 byte fail with invalid_argument and leave the status untouched.
    EXPECT_EQ(status, 0xAAAA);
    const std::uint8_t three[] = {0x0E, 0x01, 0xFF};
    ASSERT_TRUE(decodeStatusReply({three, 3}, status).ok());
    // The first two bytes are read little-endian: 0x0E, 0x01 gives 0x010E. The third byte is
    // ignored.
    EXPECT_EQ(status, 0x010E);
}

// Status 0 succeeds, 13 and 3 map to their own errors, and any other value becomes
// UnknownServiceError with a line giving the status in hex.
TEST(HandleReplyStatus, Mapping) {
    struct Case {
        std::uint16_t status;
        std::error_code expected;
        bool logged;
    };
    const std::vector<Case> cases = {
        {0, {}, false},
        {13, ClientError::ReserveSucceeded, false},
        {3, ClientError::Unavailable, false},
        {14, ClientError::UnknownServiceError, true},
        {1, ClientError::UnknownServiceError, true},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        auto result = mapHandleReplyStatus(c.status);
        EXPECT_EQ(result.ok(), !c.expected) << c.status;
        if (c.expected) {
            EXPECT_EQ(result.error(), c.expected) << c.status;
        }
        // Statuses 0, 13 and 3 are checked against the "0x1" text. For them this only requires
        // that no such line appears.
        EXPECT_EQ(log.contains("Service reports error : " + (c.status == 14 ? std::string("0xe") : "0x1")), c.logged)
            << c.status;
    }
}

TEST(PayloadCodec, SizesFollowTheReplyPayloads) {
    // Each codec size plus the 16-byte header gives the full reply length. For example, a uint16_t
    // payload is 2 bytes, so 2 + 16 = 18.
    EXPECT_EQ(PayloadCodec<host::proto::GetConnectedDevices0Packet>::kSize + 16, 1193u);
    EXPECT_EQ(PayloadCodec<host::proto::Setting0Packet>::kSize + 16, 555u);
    EXPECT_EQ(PayloadCodec<host::proto::WandDescriptions1Packet>::kSize + 16, 913u);
    EXPECT_EQ(PayloadCodec<host::proto::GenericSubscribeReply0Packet>::kSize + 16, 26u);
    EXPECT_EQ(PayloadCodec<host::proto::HmdLockResult0Packet>::kSize + 16, 58u);
    EXPECT_EQ(PayloadCodec<std::uint16_t>::kSize + 16, 18u);
}

}  // namespace
