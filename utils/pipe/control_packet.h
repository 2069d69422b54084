// The 17-byte control packets of the shared-memory stream pipe: a type byte and
// four little-endian 32-bit values. The codec checks lengths only; whether a
// packet's offsets and sizes fit the mapped regions is for the pipe to decide
// (fitsRegion, regionsFitView), before any byte of the view is touched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/result.h"

namespace utils::pipe {

inline constexpr std::size_t kControlPacketSize = 17;

// The type byte as received; values outside the list are kept so that the pipe
// can refuse them by name.
enum class ControlPacketType : std::uint8_t {
    Setup = 1,          // read region size, write region size, mapping handle low, high
    Shutdown = 2,       // nothing
    DataAvailable = 3,  // offset within the sender's region, size
    DataConsumed = 4,   // offset and size echoed from DataAvailable
};

struct ControlPacket {
    ControlPacketType type{};
    std::array<std::uint32_t, 4> values{};

    friend bool operator==(const ControlPacket&, const ControlPacket&) = default;
};

// Writes the packet into destination; 17 on success, std::errc::invalid_argument
// (reported) when capacity is below 17.
core::Result<std::size_t> encodeControlPacket(const ControlPacket& packet, std::uint8_t* destination,
                                              std::size_t capacity);

// Reads a packet from the first 17 bytes; std::errc::invalid_argument (reported)
// when fewer arrived. Later bytes are ignored.
core::Result<ControlPacket> decodeControlPacket(const std::uint8_t* bytes, std::size_t length);

// Whether the bytes [offset, offset + size) lie inside a region of regionSize bytes.
constexpr bool fitsRegion(std::uint64_t offset, std::uint64_t size, std::uint64_t regionSize) noexcept {
    return offset <= regionSize && size <= regionSize - offset;
}

// Whether two regions laid end to end fit a view of viewSize bytes.
constexpr bool regionsFitView(std::uint32_t readRegionSize, std::uint32_t writeRegionSize,
                              std::uint64_t viewSize) noexcept {
    return std::uint64_t{readRegionSize} + std::uint64_t{writeRegionSize} <= viewSize;
}

}  // namespace utils::pipe
