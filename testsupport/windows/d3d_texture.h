// An RGBA test image as a Direct3D 11 texture that shaders can read, for tests
// that hand eye textures to the Direct3D packing path. Users link d3d11.
#pragma once

#include <d3d11.h>

#include "hmd/client/d3d/windows/com_ref.h"
#include "testsupport/frame_images.h"

namespace testsupport {

// Empty when the device cannot make it.
inline hmd::client::d3d::ComRef<ID3D11Texture2D> uploadTexture(ID3D11Device* device, const RgbaImage& image,
                                                               DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_TYPELESS) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = image.width;
    desc.Height = image.height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA data{image.pixels.data(), image.width * 4u, 0};
    hmd::client::d3d::ComRef<ID3D11Texture2D> texture;
    if (FAILED(device->CreateTexture2D(&desc, &data, texture.put()))) return {};
    return texture;
}

}  // namespace testsupport
