// A Direct3D 11 device, and RGBA test images as textures that shaders can read,
// for tests that hand eye textures to the Direct3D packing path. Users link d3d11.
#pragma once

#include <d3d11.h>

#include "hmd/client/d3d/windows/com_ref.h"
#include "testsupport/frame_images.h"

namespace testsupport {

// A device on the first driver that makes one: hardware, else WARP. Empty when
// neither does.
inline hmd::client::d3d::ComRef<ID3D11Device> createDevice(
    hmd::client::d3d::ComRef<ID3D11DeviceContext>* context = nullptr) {
    hmd::client::d3d::ComRef<ID3D11Device> device;
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        if (SUCCEEDED(D3D11CreateDevice(nullptr, type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, device.put(),
                                        nullptr, context ? context->put() : nullptr))) {
            break;
        }
    }
    return device;
}

// One mip level, one layer, bound as a shader resource unless told otherwise.
inline D3D11_TEXTURE2D_DESC textureDesc(UINT width, UINT height, DXGI_FORMAT format,
                                        UINT bindFlags = D3D11_BIND_SHADER_RESOURCE) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    return desc;
}

// The image as a texture of its size; empty when the device cannot make it.
inline hmd::client::d3d::ComRef<ID3D11Texture2D> uploadTexture(ID3D11Device* device, const RgbaImage& image,
                                                               DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_TYPELESS,
                                                               UINT bindFlags = D3D11_BIND_SHADER_RESOURCE) {
    const D3D11_TEXTURE2D_DESC desc = textureDesc(image.width, image.height, format, bindFlags);
    const D3D11_SUBRESOURCE_DATA data{image.pixels.data(), image.width * 4u, 0};
    hmd::client::d3d::ComRef<ID3D11Texture2D> texture;
    if (FAILED(device->CreateTexture2D(&desc, &data, texture.put()))) return {};
    return texture;
}

}  // namespace testsupport
