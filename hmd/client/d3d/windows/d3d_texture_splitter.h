// hmd::client::d3d::D3DTextureSplitter: packs the two eye textures of a stereo
// frame, rendered with Direct3D 11, into the frame buffer of frame_layout.h on
// the GPU, then copies the result into a per-slot staging buffer and maps it, so
// that the frame sender can write packet headers into its gaps and send it
// straight from the mapping.
//
// Every Direct3D call, the mapping included, runs on the caller's thread; the
// frame sender's own thread only reads the pointer (mappedData). The immediate
// context is not locked: one thread at a time. Packing runs inside an engine's
// rendering and leaves the context's bindings as it found them: the compute
// slots it binds are bound again as they were, and the output merger's render
// targets and depth-stencil view (an eye texture may still be one) are unbound
// for the dispatch and bound again after it. Eye textures must be
// R8G8B8A8_TYPELESS or R8G8B8A8_UINT, at least the frame's size, with one array
// slice and one sample; their bytes reach the frame buffer as they are. The
// splitter does not wait for the application's rendering beyond what Map
// implies, and does not reuse per-frame views between frames.
#pragma once

#include <d3d11.h>

#include <cstdint>

#include "core/result.h"
#include "hmd/client/d3d/windows/com_ref.h"

namespace hmd::client::d3d {

class D3DTextureSplitter {
public:
    // One per frame slot: the CPU-readable copy of a packed frame and its mapping.
    struct StagingBuffer {
        ComRef<ID3D11Buffer> buffer;
        std::uint8_t* mapped = nullptr;
    };

    // Takes over the device reference, on failure too.
    static core::Result<D3DTextureSplitter> create(ComRef<ID3D11Device> device);

    D3DTextureSplitter(D3DTextureSplitter&&) noexcept = default;
    D3DTextureSplitter& operator=(D3DTextureSplitter&& other) noexcept;
    D3DTextureSplitter(const D3DTextureSplitter&) = delete;
    D3DTextureSplitter& operator=(const D3DTextureSplitter&) = delete;
    ~D3DTextureSplitter();

    // Makes (or remakes) a slot's staging buffer in the shape of the output buffer.
    core::Result<void> createStagingBuffer(StagingBuffer& staging);
    // Packs one frame of eye width W and height H (W a multiple of 4, at most
    // 1216; H at most 768). Textures are addresses of ID3D11Texture2D. On success
    // the staging buffer holds the frame and is mapped. flag0 is not used. A
    // size or an eye texture it cannot pack is refused with invalid_argument
    // before anything is bound or packed.
    core::Result<void> execute(std::uint64_t leftTexture, std::uint64_t rightTexture, std::uint16_t width,
                               std::uint16_t height, std::uint8_t flag0, std::uint8_t isUpsideDown,
                               StagingBuffer& staging);
    core::Result<void> unmap(StagingBuffer& staging);
    core::Result<std::uint8_t*> mappedData(StagingBuffer& staging);

    ID3D11Device* device() const noexcept { return mDevice.get(); }
    ID3D11Buffer* outputBuffer() const noexcept { return mOutputBuffer.get(); }
    ID3D11UnorderedAccessView* outputView() const noexcept { return mOutputView.get(); }
    ID3D11ComputeShader* shader() const noexcept { return mShader.get(); }

private:
    friend class D3DTextureSplitterTestAccess;

    D3DTextureSplitter(ComRef<ID3D11Device> device, ComRef<ID3D11DeviceContext> context,
                       ComRef<ID3D11ComputeShader> shader, ComRef<ID3D11Buffer> outputBuffer,
                       ComRef<ID3D11UnorderedAccessView> outputView) noexcept;
    void releaseAll() noexcept;

    // Declaration order is the order of acquisition; releaseAll goes backwards.
    ComRef<ID3D11Device> mDevice;
    ComRef<ID3D11DeviceContext> mContext;
    ComRef<ID3D11ComputeShader> mShader;
    ComRef<ID3D11Buffer> mOutputBuffer;
    ComRef<ID3D11UnorderedAccessView> mOutputView;
};

}  // namespace hmd::client::d3d
