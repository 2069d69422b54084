// The Direct3D 11 packing shader: its HLSL text and the per-frame parameters it
// reads. Portable on purpose, so that the parameter record and its values can be
// checked without a device; compiling and running the shader is the business of
// windows/d3d_texture_splitter.
//
// One thread packs one four-pixel quad of both eyes: it reads the quad's texels
// from each eye texture (as unsigned integers, no scaling) and stores one 32-bit
// word per colour plane and eye into the frame buffer of frame_layout.h. The
// grid is W/4 by H threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace hmd::client::d3d {

// Element 0 of the shader's FrameDataBuffer; the field order and the 32-bit
// fields (the flag is an HLSL bool) are the shader's.
struct FrameData {
    std::uint32_t monoImageWidth;
    std::uint32_t monoImageHeight;
    std::uint32_t stereoImageWidth;
    std::uint32_t isUpsideDown;
    std::uint32_t packetHeaderSize;
    std::uint32_t channelPacketsSize;
    std::uint32_t maxRowsPerPacket;
};
static_assert(sizeof(FrameData) == 28);

FrameData makeFrameData(std::uint16_t width, std::uint16_t height, bool isUpsideDown) noexcept;

// Entry point and the name under which debuggers show the compiled shader.
inline constexpr const char* kSplitterShaderEntry = "CSMain";
inline constexpr const char* kSplitterShaderDebugName = "Q7PrepareForPresent";

extern const std::string_view kSplitterShaderSource;

}  // namespace hmd::client::d3d
