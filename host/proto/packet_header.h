// The 16-byte header in front of every message on the host service's pipes.
// Unlike the payloads, its multi-byte fields are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace host::service {

inline constexpr std::size_t kPacketHeaderSize = 16;
inline constexpr std::uint8_t kPacketFlagError = 0x01;

struct PacketHeader {
    std::uint32_t major = 0;
    std::uint32_t minor = 1;
    std::uint32_t patch = 0;
    std::uint8_t flags = 0;
    std::uint8_t reserved = 0;
    std::uint16_t requestId = 0;
};

// Big-endian cursor over received bytes; fails with not_enough_memory, reading nothing.
class BigEndianReader {
public:
    BigEndianReader(const std::uint8_t* data, std::uint64_t size) noexcept : mNext(data), mRemaining(size) {}
    std::error_code readU8(std::uint8_t& out) noexcept { return read(out); }
    std::error_code readU16BE(std::uint16_t& out) noexcept { return read(out); }
    std::error_code readU32BE(std::uint32_t& out) noexcept { return read(out); }
    std::error_code readU64BE(std::uint64_t& out) noexcept { return read(out); }
    std::uint64_t remaining() const noexcept { return mRemaining; }

private:
    template <typename U>
    std::error_code read(U& out) noexcept {
        if (mRemaining < sizeof(U)) return std::make_error_code(std::errc::not_enough_memory);
        U v = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | mNext[i]);
        out = v;
        mNext += sizeof(U);
        mRemaining -= sizeof(U);
        return {};
    }
    const std::uint8_t* mNext;
    std::uint64_t mRemaining;
};

class BigEndianWriter {
public:
    BigEndianWriter(std::uint8_t* data, std::uint64_t size) noexcept : mNext(data), mRemaining(size) {}
    std::error_code writeU8(std::uint8_t v) noexcept { return write(v); }
    std::error_code writeU16BE(std::uint16_t v) noexcept { return write(v); }
    std::error_code writeU32BE(std::uint32_t v) noexcept { return write(v); }
    std::error_code writeU64BE(std::uint64_t v) noexcept { return write(v); }

private:
    template <typename U>
    std::error_code write(U v) noexcept {
        if (mRemaining < sizeof(U)) return std::make_error_code(std::errc::not_enough_memory);
        for (std::size_t i = 0; i < sizeof(U); ++i) mNext[i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(U) - 1 - i)));
        mNext += sizeof(U);
        mRemaining -= sizeof(U);
        return {};
    }
    std::uint8_t* mNext;
    std::uint64_t mRemaining;
};

// Writes the 16 header bytes; fails with not_enough_memory when fewer fit.
std::error_code encodePacketHeader(std::uint8_t* data, std::size_t capacity, const PacketHeader& header) noexcept;
// Reads the 16 header bytes; fails with not_enough_memory when fewer were received.
std::error_code decodePacketHeader(const std::uint8_t* data, std::size_t size, PacketHeader& header) noexcept;

}  // namespace host::service
