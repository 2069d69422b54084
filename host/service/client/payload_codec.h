// Which encoder, decoder and wire size belong to each payload type that the
// service client sends or receives, so that one transaction template serves
// every request. Replies that are a bare 16-bit status decode through
// decodeStatusReply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "host/proto/proto.h"

namespace host::service {

// A received byte span as the reply decoders take it.
struct ByteSpan {
    const std::uint8_t* data;
    std::uint32_t size;
};

// Fewer than 2 bytes: invalid_argument. Otherwise the little-endian status in the
// first two bytes; further bytes are ignored.
core::Result<void> decodeStatusReply(ByteSpan span, std::uint16_t& out);

template <typename T>
struct PayloadCodec;

template <>
struct PayloadCodec<host::proto::EmptyRequest> {
    static constexpr auto encode = &host::proto::encodeEmptyRequest;
};
template <>
struct PayloadCodec<host::proto::GenericSerial0Packet> {
    static constexpr auto encode = &host::proto::encodeGenericSerial0Packet;
};
template <>
struct PayloadCodec<host::proto::GenericSubscribe0Packet> {
    static constexpr auto encode = &host::proto::encodeGenericSubscribe0Packet;
};
template <>
struct PayloadCodec<host::proto::HmdLockRequest0Packet> {
    static constexpr auto encode = &host::proto::encodeHmdLockRequest0Packet;
};
template <>
struct PayloadCodec<host::proto::Setting0Packet> {
    static constexpr auto encode = &host::proto::encodeSetting0Packet;
    static constexpr auto decode = &host::proto::decodeSetting0Packet;
    static constexpr std::size_t kSize = host::proto::kSetting0Size;
};
template <>
struct PayloadCodec<host::proto::GetConnectedDevices0Packet> {
    static constexpr auto decode = &host::proto::decodeGetConnectedDevices0Packet;
    static constexpr std::size_t kSize = host::proto::kGetConnectedDevices0Size;
};
template <>
struct PayloadCodec<host::proto::WandDescriptions1Packet> {
    static constexpr auto decode = &host::proto::decodeWandDescriptions1Packet;
    static constexpr std::size_t kSize = host::proto::kWandDescriptions1Size;
};
template <>
struct PayloadCodec<host::proto::GenericSubscribeReply0Packet> {
    static constexpr auto decode = &host::proto::decodeGenericSubscribeReply0Packet;
    static constexpr std::size_t kSize = host::proto::kGenericSubscribeReply0Size;
};
template <>
struct PayloadCodec<host::proto::HmdLockResult0Packet> {
    static constexpr auto decode = &host::proto::decodeHmdLockResult0Packet;
    static constexpr std::size_t kSize = host::proto::kHmdLockResult0Size;
};
template <>
struct PayloadCodec<std::uint16_t> {
    static core::Result<void> decode(const std::uint8_t* data, std::uint32_t size, std::uint16_t& out) {
        return decodeStatusReply({data, size}, out);
    }
    static constexpr std::size_t kSize = 2;
};

}  // namespace host::service
