// The frame buffer that the texture splitters fill and the frame sender sends,
// and a CPU packer that writes it.
//
// Layout: three colour plane areas (red, green, blue) of kChannelPacketsSize bytes
// each, back to back. A plane area is a kPacketHeaderSize gap, left for the
// packet header the frame sender writes, followed by the frame's rows; a row holds
// the left eye's W channel values and then the right eye's W values, one byte a
// pixel, so the row stride is 2W. Rows are cut into packets of at most
// kMaxRowsPerPacket rows, each behind its own gap; as a frame has at most that
// many rows, there is one packet per plane.
//
// The GPU splitters write rows as 32-bit little-endian words of four pixels, the
// lowest column in the lowest byte: byte for byte the same as this file's rows.
//
// packFrame is the reference the splitters and the frame sender are tested
// against, and the baseline of their benchmarks. It takes 8-bit or float RGBA
// images in memory, row 0 first; it never touches the gaps, the rows below the
// frame, or anything outside the buffer. Alpha is not carried. It knows nothing
// of GPUs, textures or headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.h"

namespace hmd::client::frame_layout {

inline constexpr std::uint32_t kMaxEyeWidth = 1216;
inline constexpr std::uint32_t kMaxStereoRowSize = 2 * kMaxEyeWidth;  // 2432
inline constexpr std::uint32_t kMaxRowsPerPacket = 768;               // also the largest frame height
inline constexpr std::uint32_t kPacketHeaderSize = 112;
inline constexpr std::uint32_t kChannelPacketsSize = kPacketHeaderSize + kMaxRowsPerPacket * kMaxStereoRowSize;
inline constexpr std::uint32_t kPlaneCount = 3;
inline constexpr std::uint32_t kFrameBufferSize = kPlaneCount * kChannelPacketsSize;
// The packet header counts a stereo row in units of 16 pixels, so an eye row is a
// multiple of 8 pixels (and a four-pixel word never straddles the two eyes).
inline constexpr std::uint32_t kEyeWidthGranularity = 8;

static_assert(kChannelPacketsSize == 1'867'888);
static_assert(kFrameBufferSize == 5'603'664);

enum Plane : std::uint32_t { Red = 0, Green = 1, Blue = 2 };

// Whether a frame of this eye width and height fits the buffer and the packet
// header: generic invalid_argument otherwise. A zero width or height is an empty
// frame and is accepted.
core::Result<void> checkFrameSize(std::uint32_t eyeWidth, std::uint32_t height);

constexpr std::size_t planeOffset(std::uint32_t plane) {
    return std::size_t{plane} * kChannelPacketsSize;
}
// Offset of the gap in front of the packet that holds the given row.
constexpr std::size_t packetOffset(std::uint32_t plane, std::uint32_t row, std::uint32_t eyeWidth) {
    const std::uint32_t packet = row / kMaxRowsPerPacket;
    return planeOffset(plane) + std::size_t{kPacketHeaderSize} * packet +
           std::size_t{packet} * kMaxRowsPerPacket * 2 * eyeWidth;
}
// Offset of the first byte of the given row (its left eye's column 0).
constexpr std::size_t rowOffset(std::uint32_t plane, std::uint32_t row, std::uint32_t eyeWidth) {
    return planeOffset(plane) + std::size_t{kPacketHeaderSize} * (row / kMaxRowsPerPacket + 1) +
           std::size_t{row} * 2 * eyeWidth;
}
// Offset of one channel byte; column runs over the stereo row (0 to 2W - 1): the
// right eye's pixel x is column W + x.
constexpr std::size_t byteOffset(std::uint32_t plane, std::uint32_t row, std::uint32_t column,
                                 std::uint32_t eyeWidth) {
    return rowOffset(plane, row, eyeWidth) + column;
}
// Bytes of one plane's rows for a frame of at most kMaxRowsPerPacket rows; they
// follow the plane's gap without a break.
constexpr std::size_t planeRowsSize(std::uint32_t eyeWidth, std::uint32_t height) {
    return std::size_t{height} * 2 * eyeWidth;
}

// 8-bit value of a normalised channel: 255 x value rounded to the nearest
// integer, halves up; values outside 0..1 (and NaN) are clamped first.
std::uint8_t toChannelByte(float value) noexcept;

// One eye image in memory, four channels (R, G, B, A) a pixel.
template <typename Channel>
struct BasicEyeImage {
    const Channel* pixels = nullptr;
    std::uint32_t width = 0;   // pixels
    std::uint32_t height = 0;  // rows; also the reference of the row flip
    std::size_t rowStride = 0; // in Channel elements between the starts of two rows
};
using EyeImage = BasicEyeImage<std::uint8_t>;  // 8-bit values, taken as they are
using EyeImageF = BasicEyeImage<float>;        // normalised values, see toChannelByte

// Writes a frame of eye width W and height H into the buffer (at least
// kFrameBufferSize bytes): output row y takes image row H_img - 1 - y, or row y
// when the frame is upside down, H_img being the image's own height; columns 0 to
// W - 1 of each image. Fails with invalid_argument, writing nothing, when the
// size is refused by checkFrameSize, an image is smaller than W x H or null, or
// the buffer is short.
core::Result<void> packFrame(const EyeImage& left, const EyeImage& right, std::uint32_t eyeWidth,
                             std::uint32_t height, bool isUpsideDown, std::span<std::uint8_t> frameBuffer);
core::Result<void> packFrame(const EyeImageF& left, const EyeImageF& right, std::uint32_t eyeWidth,
                             std::uint32_t height, bool isUpsideDown, std::span<std::uint8_t> frameBuffer);

}  // namespace hmd::client::frame_layout
