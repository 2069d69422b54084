// Test-only access to the Direct3D splitter: a splitter built from the real
// resources but without the packing shader, so that the cycle around the
// dispatch can be tested apart from the shader. Its dispatch does nothing; tests
// write what the shader would have written (splitter_shader_mirror.h) into its
// output buffer instead.
#pragma once

#include <d3d11.h>

#include "hmd/client/d3d/windows/d3d_resources.h"
#include "hmd/client/d3d/windows/d3d_texture_splitter.h"
#include "hmd/client/frame_layout.h"

namespace hmd::client::d3d {

// Builds splitters from parts, so that the cycle around the dispatch can run
// on an output buffer the test controls.
class D3DTextureSplitterTestAccess {
public:
    static D3DTextureSplitter withoutShader(ID3D11Device* device) {
        auto output = createRawBuffer(device, frame_layout::kFrameBufferSize, nullptr);
        auto view = createBufferUav(device, output->get());
        ComRef<ID3D11DeviceContext> context;
        device->GetImmediateContext(context.put());
        return D3DTextureSplitter(ComRef<ID3D11Device>::retain(device), std::move(context), nullptr,
                                  std::move(*output), std::move(*view));
    }
};

}  // namespace hmd::client::d3d
