/*
 * Builds the parameter record that the packing shader reads from its structured buffer, and holds
 * the HLSL that packs both eye textures into the frame buffer. Each one-thread group handles one
 * four-pixel quad of a row. It stores one word per colour plane for each eye and drops alpha. Rows
 * are flipped unless the frame is marked upside down: with height 768 and the flag clear, output
 * row 0 reads texture row 767.
 */
#include "hmd/client/d3d/splitter_shader.h"

#include "hmd/client/frame_layout.h"

namespace hmd::client::d3d {

// Both eyes share each output row, the right eye starting monoImageWidth bytes after the left,
// hence a stereo width of twice the width. The flag becomes 1 or 0 because the HLSL bool fills a
// 32-bit field.
FrameData makeFrameData(std::uint16_t width, std::uint16_t height, bool isUpsideDown) noexcept {
    namespace fl = frame_layout;
    // In the shader, a quad's address is row * stereo width + 4 * quad + header size * (packet +
    // 1). For a 1216-wide frame, quad 1 of row 2 lands at 2 * 2432 + 4 + 112 = 4980. Its green and
    // blue words sit one and two channelPacketsSize further on.
    return FrameData{
        .monoImageWidth = width,
        .monoImageHeight = height,
        .stereoImageWidth = 2u * width,
        .isUpsideDown = isUpsideDown ? 1u : 0u,
        .packetHeaderSize = fl::kPacketHeaderSize,
        .channelPacketsSize = fl::kChannelPacketsSize,
        .maxRowsPerPacket = fl::kMaxRowsPerPacket,
    };
}

// Kept to what both cs_4_0 and cs_5_0 accept: one raw UAV, a structured buffer
// SRV, integer texture loads and a one-thread group.
const std::string_view kSplitterShaderSource = R"hlsl(
struct FrameData
{
    uint monoImageWidth;
    uint monoImageHeight;
    uint stereoImageWidth;
    bool isUpsideDown;
    uint packetHeaderSize;
    uint channelPacketsSize;
    uint maxRowsPerPacket;
};

StructuredBuffer<FrameData> FrameDataBuffer : register(t0);
Texture2D<uint4> Texture0 : register(t1);
Texture2D<uint4> Texture1 : register(t2);
RWByteAddressBuffer BufferOut : register(u0);

// One channel of four consecutive pixels, the first pixel in the lowest byte.
uint PackQuad(uint4 values)
{
    return (values.x & 0xFF) | ((values.y & 0xFF) << 8) | ((values.z & 0xFF) << 16) | ((values.w & 0xFF) << 24);
}

void StoreEyeQuad(Texture2D<uint4> image, uint column, uint row, uint address, uint planeSize)
{
    uint4 p0 = image.Load(int3(column + 0, row, 0));
    uint4 p1 = image.Load(int3(column + 1, row, 0));
    uint4 p2 = image.Load(int3(column + 2, row, 0));
    uint4 p3 = image.Load(int3(column + 3, row, 0));
    BufferOut.Store(address, PackQuad(uint4(p0.r, p1.r, p2.r, p3.r)));
    BufferOut.Store(address + planeSize, PackQuad(uint4(p0.g, p1.g, p2.g, p3.g)));
    BufferOut.Store(address + 2 * planeSize, PackQuad(uint4(p0.b, p1.b, p2.b, p3.b)));
}

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    FrameData frame = FrameDataBuffer[0];
    uint packet = id.y / frame.maxRowsPerPacket;
    uint gap = frame.packetHeaderSize * (1 + packet);
    uint address = id.y * frame.stereoImageWidth + 4 * id.x + gap;
    uint row = frame.isUpsideDown ? id.y : frame.monoImageHeight - 1 - id.y;
    uint column = 4 * id.x;
    StoreEyeQuad(Texture0, column, row, address, frame.channelPacketsSize);
    StoreEyeQuad(Texture1, column, row, address + frame.monoImageWidth, frame.channelPacketsSize);
}
)hlsl";

}  // namespace hmd::client::d3d
