// Little-endian cursors over a byte span, shared by the host-service payloads and
// the glasses' USB packets. Every operation fails with not_enough_memory, touching
// nothing, when fewer bytes remain than it needs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace host::proto {

// Reads little-endian values from the front of a byte span and moves past each one. A failed read
// leaves the position and the remaining count as they were. The reader keeps only a pointer, so
// the bytes must outlive it.
class PayloadReader {
public:
    PayloadReader(const std::uint8_t* data, std::size_t size) noexcept : mNext(data), mRemaining(size) {}

    std::size_t remaining() const noexcept { return mRemaining; }
    const std::uint8_t* position() const noexcept { return mNext; }

    std::error_code readU8(std::uint8_t& out) noexcept { return readLe(out); }
    std::error_code readU16(std::uint16_t& out) noexcept { return readLe(out); }
    std::error_code readU32(std::uint32_t& out) noexcept { return readLe(out); }
    std::error_code readU64(std::uint64_t& out) noexcept { return readLe(out); }
    // Reads the 8 bytes as unsigned and converts them, so the bits are taken as two's complement:
    // eight 0xFF bytes give -1.
    std::error_code readI64(std::int64_t& out) noexcept {
        std::uint64_t bits = 0;
        if (auto ec = readLe(bits)) return ec;
        out = static_cast<std::int64_t>(bits);
        return {};
    }
    // On failure the float becomes 0.0.
    std::error_code readF32(float& out) noexcept {
        std::uint32_t bits = 0;
        if (auto ec = readLe(bits)) {
            out = 0.0f;
            return ec;
        }
        // bit_cast reinterprets the IEEE 754 bits as they are, so NaNs and infinities from the
        // input pass through unchanged.
        out = std::bit_cast<float>(bits);
        return {};
    }
    // Unlike readF32, a failed read leaves out untouched.
    std::error_code readF64(double& out) noexcept {
        std::uint64_t bits = 0;
        if (auto ec = readLe(bits)) return ec;
        out = std::bit_cast<double>(bits);
        return {};
    }
    std::error_code readBytes(void* destination, std::size_t n) noexcept {
        if (mRemaining < n) return std::make_error_code(std::errc::not_enough_memory);
        // memcpy is skipped when n is zero, so a zero-length read never passes destination or the
        // read position to it.
        if (n) std::memcpy(destination, mNext, n);
        advance(n);
        return {};
    }
    std::error_code skip(std::size_t n) noexcept {
        if (mRemaining < n) return std::make_error_code(std::errc::not_enough_memory);
        advance(n);
        return {};
    }

private:
    // Shared by every integer read; sizeof(U) sets both the bytes needed and the advance.
    template <typename U>
    std::error_code readLe(U& out) noexcept {
        if (mRemaining < sizeof(U)) return std::make_error_code(std::errc::not_enough_memory);
        U value = 0;
        // Byte i goes to bits 8i to 8i+7, so bytes 34 12 give 0x1234 as a uint16_t. Each byte is
        // widened to U before the shift, so byte 7 of a uint64_t shifts 56 bits in 64-bit
        // arithmetic, not in int.
        for (std::size_t i = 0; i < sizeof(U); ++i) value |= static_cast<U>(static_cast<U>(mNext[i]) << (8 * i));
        out = value;
        advance(sizeof(U));
        return {};
    }
    // Does not check; every caller compares mRemaining with n first, and a larger n would wrap
    // mRemaining.
    void advance(std::size_t n) noexcept {
        mNext += n;
        mRemaining -= n;
    }

    const std::uint8_t* mNext;
    std::size_t mRemaining;
};

// Writes little-endian values into a caller's buffer and moves past each one. A write that does
// not fit changes neither the buffer nor the position.
class PayloadWriter {
public:
    PayloadWriter(std::uint8_t* data, std::size_t capacity) noexcept : mNext(data), mRemaining(capacity) {}

    std::size_t remaining() const noexcept { return mRemaining; }
    // The bytes written so far run from the buffer's start up to this pointer.
    std::uint8_t* position() const noexcept { return mNext; }

    std::error_code writeU8(std::uint8_t v) noexcept { return writeLe(v); }
    std::error_code writeU16(std::uint16_t v) noexcept { return writeLe(v); }
    std::error_code writeU32(std::uint32_t v) noexcept { return writeLe(v); }
    std::error_code writeU64(std::uint64_t v) noexcept { return writeLe(v); }
    // Writes the two's complement bits, the inverse of readI64.
    std::error_code writeI64(std::int64_t v) noexcept { return writeLe(static_cast<std::uint64_t>(v)); }
    std::error_code writeF32(float v) noexcept { return writeLe(std::bit_cast<std::uint32_t>(v)); }
    std::error_code writeF64(double v) noexcept { return writeLe(std::bit_cast<std::uint64_t>(v)); }
    // As in readBytes, memcpy is skipped when n is zero.
    std::error_code writeBytes(const void* source, std::size_t n) noexcept {
        if (mRemaining < n) return std::make_error_code(std::errc::not_enough_memory);
        if (n) std::memcpy(mNext, source, n);
        advance(n);
        return {};
    }

private:
    template <typename U>
    std::error_code writeLe(U v) noexcept {
        if (mRemaining < sizeof(U)) return std::make_error_code(std::errc::not_enough_memory);
        // Byte i takes bits 8i to 8i+7 of v, so 0x1234 as a uint16_t is written as 34 then 12.
        for (std::size_t i = 0; i < sizeof(U); ++i) mNext[i] = static_cast<std::uint8_t>(v >> (8 * i));
        advance(sizeof(U));
        return {};
    }
    void advance(std::size_t n) noexcept {
        mNext += n;
        mRemaining -= n;
    }

    std::uint8_t* mNext;
    std::size_t mRemaining;
};

}  // namespace host::proto
