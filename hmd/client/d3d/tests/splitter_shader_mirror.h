// A CPU rendering of the Direct3D packing shader (splitter_shader.cpp), line for
// line, for the tests: it runs every thread of the W/4 by H grid over images in
// memory and stores into a byte buffer with the rules of RWByteAddressBuffer
// (word stores; a store outside the buffer is dropped). It checks the shader's
// index arithmetic against frame_layout's packFrame in every tree, natively
// under the sanitizers too, and stands in for the shader's output in tests of
// what happens after the dispatch. Keep it in step with the HLSL text.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "hmd/client/d3d/splitter_shader.h"
#include "hmd/client/frame_layout.h"

namespace hmd::client::d3d::mirror {

struct uint4 {
    std::uint32_t x, y, z, w;
};

// Texture2D<uint4>.Load on an R8G8B8A8_UINT view: texels outside the texture read as 0.
inline uint4 load(const frame_layout::EyeImage& image, std::int64_t column, std::int64_t row) {
    if (column < 0 || row < 0 || column >= image.width || row >= image.height) return {0, 0, 0, 0};
    const std::uint8_t* p = image.pixels + static_cast<std::size_t>(row) * image.rowStride + column * 4;
    return {p[0], p[1], p[2], p[3]};
}

struct ByteAddressBuffer {
    std::span<std::uint8_t> bytes;
    std::size_t misalignedStores = 0;

    void Store(std::uint32_t address, std::uint32_t value) {
        if (address % 4 != 0) ++misalignedStores;  // the GPU would drop the low bits
        address &= ~3u;
        if (std::size_t{address} + 4 > bytes.size()) return;
        for (int i = 0; i < 4; ++i) bytes[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
};

inline std::uint32_t PackQuad(uint4 values) {
    return (values.x & 0xFF) | ((values.y & 0xFF) << 8) | ((values.z & 0xFF) << 16) | ((values.w & 0xFF) << 24);
}

inline void StoreEyeQuad(ByteAddressBuffer& BufferOut, const frame_layout::EyeImage& image, std::uint32_t column,
                         std::uint32_t row, std::uint32_t address, std::uint32_t planeSize) {
    // int3(column + i, row, 0): the HLSL converts the uint sums to int.
    uint4 p0 = load(image, static_cast<std::int32_t>(column + 0), static_cast<std::int32_t>(row));
    uint4 p1 = load(image, static_cast<std::int32_t>(column + 1), static_cast<std::int32_t>(row));
    uint4 p2 = load(image, static_cast<std::int32_t>(column + 2), static_cast<std::int32_t>(row));
    uint4 p3 = load(image, static_cast<std::int32_t>(column + 3), static_cast<std::int32_t>(row));
    BufferOut.Store(address, PackQuad({p0.x, p1.x, p2.x, p3.x}));
    BufferOut.Store(address + planeSize, PackQuad({p0.y, p1.y, p2.y, p3.y}));
    BufferOut.Store(address + 2 * planeSize, PackQuad({p0.z, p1.z, p2.z, p3.z}));
}

// One thread, SV_DispatchThreadID = (idx, idy, 0). All arithmetic is 32-bit unsigned, as in HLSL.
inline void CSMain(const FrameData& frame, const frame_layout::EyeImage& Texture0,
                   const frame_layout::EyeImage& Texture1, ByteAddressBuffer& BufferOut, std::uint32_t idx,
                   std::uint32_t idy) {
    std::uint32_t packet = idy / frame.maxRowsPerPacket;
    std::uint32_t gap = frame.packetHeaderSize * (1 + packet);
    std::uint32_t address = idy * frame.stereoImageWidth + 4 * idx + gap;
    std::uint32_t row = frame.isUpsideDown ? idy : frame.monoImageHeight - 1 - idy;
    std::uint32_t column = 4 * idx;
    StoreEyeQuad(BufferOut, Texture0, column, row, address, frame.channelPacketsSize);
    StoreEyeQuad(BufferOut, Texture1, column, row, address + frame.monoImageWidth, frame.channelPacketsSize);
}

// Dispatch(W >> 2, H, 1) of one-thread groups.
inline std::size_t dispatch(const FrameData& frame, const frame_layout::EyeImage& left,
                            const frame_layout::EyeImage& right, std::span<std::uint8_t> output) {
    ByteAddressBuffer buffer{output};
    for (std::uint32_t y = 0; y < frame.monoImageHeight; ++y) {
        for (std::uint32_t x = 0; x < (frame.monoImageWidth >> 2); ++x) CSMain(frame, left, right, buffer, x, y);
    }
    return buffer.misalignedStores;
}

}  // namespace hmd::client::d3d::mirror
