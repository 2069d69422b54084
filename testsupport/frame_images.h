// Test images for the frame packers and checks of a packed frame buffer: patterned
// RGBA eye images whose channel values never equal the sentinel a test fills the
// buffer with, a coverage check (every row byte of the three planes written, every
// other byte still the sentinel) and a readable first difference between two
// buffers. Users link vantrel_frame_layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "hmd/client/frame_layout.h"

namespace testsupport {

inline constexpr std::uint8_t kFrameSentinel = 0xA5;

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // row 0 first, 4 bytes a pixel, no padding

    hmd::client::frame_layout::EyeImage view() const {
        return {pixels.data(), width, height, std::size_t{width} * 4};
    }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + (std::size_t{y} * width + x) * 4; }
};

// Channel values that vary with column, row, channel and seed, never the sentinel.
inline std::uint8_t patternValue(std::uint32_t x, std::uint32_t y, std::uint32_t channel, std::uint32_t seed) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u ^ (channel + 1) * 0xC2B2AE3Du ^ seed * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    const auto v = static_cast<std::uint8_t>(h >> 24);
    return v == kFrameSentinel ? static_cast<std::uint8_t>(~v) : v;
}

inline RgbaImage patternImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::uint32_t c = 0; c < 4; ++c) image.at(x, y)[c] = patternValue(x, y, c, seed);
        }
    }
    return image;
}

inline std::vector<std::uint8_t> sentinelFrameBuffer() {
    return std::vector<std::uint8_t>(hmd::client::frame_layout::kFrameBufferSize, kFrameSentinel);
}

// Where a buffer offset lies, as "plane P gap byte B", "plane P row R column C" or
// "plane P beyond the frame, byte B".
inline std::string describeFrameOffset(std::size_t offset, std::uint32_t eyeWidth, std::uint32_t height) {
    namespace fl = hmd::client::frame_layout;
    const std::size_t plane = offset / fl::kChannelPacketsSize;
    const std::size_t inPlane = offset % fl::kChannelPacketsSize;
    if (inPlane < fl::kPacketHeaderSize) return fmt::format("plane {} gap byte {}", plane, inPlane);
    const std::size_t inRows = inPlane - fl::kPacketHeaderSize;
    if (eyeWidth != 0 && inRows < fl::planeRowsSize(eyeWidth, height)) {
        return fmt::format("plane {} row {} column {}", plane, inRows / (2 * eyeWidth), inRows % (2 * eyeWidth));
    }
    return fmt::format("plane {} beyond the frame, byte {}", plane, inPlane);
}

// Empty when the buffers are equal; otherwise where they first differ and how.
inline std::string firstDifference(std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected,
                                   std::uint32_t eyeWidth, std::uint32_t height) {
    if (actual.size() != expected.size()) {
        return fmt::format("sizes differ: {} and {}", actual.size(), expected.size());
    }
    std::size_t count = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i] && count++ == 0) first = i;
    }
    if (count == 0) return {};
    return fmt::format("{} bytes differ, first at {} ({}): {:#04x} instead of {:#04x}", count, first,
                       describeFrameOffset(first, eyeWidth, height), actual[first], expected[first]);
}

// Empty when exactly the frame's row bytes differ from the sentinel.
inline std::string checkCoverage(std::span<const std::uint8_t> buffer, std::uint32_t eyeWidth, std::uint32_t height,
                                 std::uint8_t sentinel = kFrameSentinel) {
    namespace fl = hmd::client::frame_layout;
    std::size_t unwritten = 0, touched = 0, firstUnwritten = 0, firstTouched = 0;
    for (std::uint32_t p = 0; p < fl::kPlaneCount; ++p) {
        const std::size_t rowsBegin = fl::planeOffset(p) + fl::kPacketHeaderSize;
        const std::size_t rowsEnd = rowsBegin + fl::planeRowsSize(eyeWidth, height);
        for (std::size_t i = fl::planeOffset(p); i < fl::planeOffset(p + 1); ++i) {
            const bool inFrame = i >= rowsBegin && i < rowsEnd;
            if (inFrame && buffer[i] == sentinel && unwritten++ == 0) firstUnwritten = i;
            if (!inFrame && buffer[i] != sentinel && touched++ == 0) firstTouched = i;
        }
    }
    std::string out;
    if (unwritten) {
        out += fmt::format("{} frame bytes unwritten, first at {}; ", unwritten,
                           describeFrameOffset(firstUnwritten, eyeWidth, height));
    }
    if (touched) {
        out += fmt::format("{} bytes outside the frame touched, first at {}", touched,
                           describeFrameOffset(firstTouched, eyeWidth, height));
    }
    return out;
}

}  // namespace testsupport
