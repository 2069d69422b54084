/*
 * Encodes and decodes the fixed 17-byte control packet: the type byte at offset 0, then each of
 * the four values as four little-endian bytes at offset 1 + 4 * i. Both directions check only the
 * pointer and the length before touching any bytes. A buffer that is too short is logged with both
 * lengths in hex.
 */
#include "utils/pipe/control_packet.h"

#include "logg/log.h"

namespace utils::pipe {

namespace {

// Least significant byte first, whatever the host's byte order; for example 0x00012345 becomes 45
// 23 01 00.
void putU32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t getU32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
           std::uint32_t{in[3]} << 24;
}

}  // namespace

core::Result<std::size_t> encodeControlPacket(const ControlPacket& packet, std::uint8_t* destination,
                                              std::size_t capacity) {
    if (destination == nullptr || capacity < kControlPacketSize) {
        return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                                 "Buffer to small to encode packet to ({:#x} < {:#x})", capacity,
                                 kControlPacketSize);
    }
    destination[0] = static_cast<std::uint8_t>(packet.type);
    for (std::size_t i = 0; i < packet.values.size(); ++i) putU32(destination + 1 + 4 * i, packet.values[i]);
    return kControlPacketSize;
}

// The type byte is taken unchecked, so an unknown type reaches the caller; a null pointer is
// logged as length 0.
core::Result<ControlPacket> decodeControlPacket(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < kControlPacketSize) {
        return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                                 "Buffer too small to decode packet ({:#x} < {:#x})", bytes ? length : 0,
                                 kControlPacketSize);
    }
    ControlPacket packet;
    packet.type = static_cast<ControlPacketType>(bytes[0]);
    for (std::size_t i = 0; i < packet.values.size(); ++i) packet.values[i] = getU32(bytes + 1 + 4 * i);
    return packet;
}

}  // namespace utils::pipe
