/*
 * Writes and reads the 16-byte packet header through the big-endian cursors, field by field:
 * major, minor and patch (4 bytes each), flags and reserved (1 byte each), then requestId (2
 * bytes). Both functions check the whole size first, so no single field can then fail, and only
 * the last field's result is returned.
 */
#include "host/proto/packet_header.h"

namespace host::service {

std::error_code encodePacketHeader(std::uint8_t* data, std::size_t capacity, const PacketHeader& h) noexcept {
    if (capacity < kPacketHeaderSize) return std::make_error_code(std::errc::not_enough_memory);
    BigEndianWriter w(data, capacity);
    w.writeU32BE(h.major);
    w.writeU32BE(h.minor);
    w.writeU32BE(h.patch);
    w.writeU8(h.flags);
    w.writeU8(h.reserved);
    return w.writeU16BE(h.requestId);
}

std::error_code decodePacketHeader(const std::uint8_t* data, std::size_t size, PacketHeader& h) noexcept {
    if (size < kPacketHeaderSize) return std::make_error_code(std::errc::not_enough_memory);
    BigEndianReader r(data, size);
    r.readU32BE(h.major);
    r.readU32BE(h.minor);
    r.readU32BE(h.patch);
    r.readU8(h.flags);
    r.readU8(h.reserved);
    return r.readU16BE(h.requestId);
}

}  // namespace host::service
