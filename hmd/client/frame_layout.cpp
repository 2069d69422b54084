/*
 * Implements the CPU reference packer and its size check. Both packFrame overloads funnel into one
 * template. It validates the size, the buffer and both images before writing anything, then, row
 * by row and eye by eye, spreads each RGBA pixel's first three channels over the three plane
 * areas.
 */
#include "hmd/client/frame_layout.h"

#include <cmath>

namespace hmd::client::frame_layout {

// A zero width or height passes every test (0 % 8 == 0). Width 1212 fails on granularity (1212 % 8
// = 4), and height 769 fails for exceeding the rows of one packet.
core::Result<void> checkFrameSize(std::uint32_t eyeWidth, std::uint32_t height) {
    if (eyeWidth > kMaxEyeWidth || height > kMaxRowsPerPacket || eyeWidth % kEyeWidthGranularity != 0) {
        return std::errc::invalid_argument;
    }
    return {};
}

std::uint8_t toChannelByte(float value) noexcept {
    // Comparisons with NaN are false, so NaN lands here along with zero and negatives.
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= 1.0f) return 255;
    // Adding 0.5 before floor rounds halves up: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<std::uint8_t>(std::floor(value * 255.0f + 0.5f));
}

namespace {

// Overloads chosen by channel type: 8-bit values are copied as they are, and floats are converted.
inline std::uint8_t channelByte(std::uint8_t v) { return v; }
inline std::uint8_t channelByte(float v) { return toChannelByte(v); }

template <typename Channel>
bool covers(const BasicEyeImage<Channel>& image, std::uint32_t eyeWidth, std::uint32_t height) {
    // An empty frame reads no pixels, so even a null image covers it.
    if (eyeWidth == 0 || height == 0) return true;
    // The stride, counted in Channel elements, must hold a full image row of four channels a
    // pixel.
    return image.pixels != nullptr && image.width >= eyeWidth && image.height >= height &&
           image.rowStride >= std::size_t{image.width} * 4;
}

template <typename Channel>
core::Result<void> pack(const BasicEyeImage<Channel>& left, const BasicEyeImage<Channel>& right,
                        std::uint32_t eyeWidth, std::uint32_t height, bool isUpsideDown,
                        std::span<std::uint8_t> frameBuffer) {
    // All checks precede the first write, so a refused frame leaves the buffer untouched.
    if (auto size = checkFrameSize(eyeWidth, height); !size) return size;
    if (frameBuffer.size() < kFrameBufferSize || !covers(left, eyeWidth, height) ||
        !covers(right, eyeWidth, height)) {
        return std::errc::invalid_argument;
    }
    const BasicEyeImage<Channel>* eyes[2] = {&left, &right};
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* rows[kPlaneCount];
        // The height is at most kMaxRowsPerPacket, so every row of the frame sits in the plane's
        // first packet, behind one gap.
        for (std::uint32_t p = 0; p < kPlaneCount; ++p) rows[p] = frameBuffer.data() + rowOffset(p, y, eyeWidth);
        for (std::uint32_t e = 0; e < 2; ++e) {
            const auto& image = *eyes[e];
            // Unless upside down, rows are taken bottom first: for an image 800 rows high, output
            // row 0 reads image row 799.
            const std::uint32_t imageRow = isUpsideDown ? y : image.height - 1 - y;
            const Channel* src = image.pixels + imageRow * image.rowStride;
            const std::size_t column0 = std::size_t{e} * eyeWidth;
            for (std::uint32_t x = 0; x < eyeWidth; ++x) {
                for (std::uint32_t p = 0; p < kPlaneCount; ++p) {
                    // Only channels 0 to 2 are read, so alpha at index 3 is skipped. The left eye
                    // fills columns 0 to W - 1, and the right eye fills W to 2W - 1.
                    rows[p][column0 + x] = channelByte(src[4 * x + p]);
                }
            }
        }
    }
    return {};
}

}  // namespace

core::Result<void> packFrame(const EyeImage& left, const EyeImage& right, std::uint32_t eyeWidth,
                             std::uint32_t height, bool isUpsideDown, std::span<std::uint8_t> frameBuffer) {
    return pack(left, right, eyeWidth, height, isUpsideDown, frameBuffer);
}

core::Result<void> packFrame(const EyeImageF& left, const EyeImageF& right, std::uint32_t eyeWidth,
                             std::uint32_t height, bool isUpsideDown, std::span<std::uint8_t> frameBuffer) {
    return pack(left, right, eyeWidth, height, isUpsideDown, frameBuffer);
}

}  // namespace hmd::client::frame_layout
