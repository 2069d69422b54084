// Direct3D 11 resources of the texture splitter, each made by one function that
// returns one owned reference or the failure. A failing HRESULT is logged once
// here, in hexadecimal, and comes back as internal error 1; a request that
// Direct3D is not asked to handle (a buffer that allows no view, an eye texture
// whose texels cannot be read as 8-bit unsigned integers) is refused with
// generic invalid_argument before any Direct3D call.
//
// Buffer views are derived from the buffer's own description: raw buffers get a
// raw view, structured buffers a structured one. Nothing here binds, dispatches
// or maps; that is the splitter's.
#pragma once

#include <d3d11.h>

#include <cstdint>

#include "core/result.h"
#include "hmd/client/d3d/windows/com_ref.h"

namespace hmd::client::d3d {

// A raw (byte-address) buffer usable as vertex, index, shader-resource and
// unordered-access buffer; initialData may be null.
core::Result<ComRef<ID3D11Buffer>> createRawBuffer(ID3D11Device* device, std::uint32_t byteWidth,
                                                   const void* initialData);
core::Result<ComRef<ID3D11UnorderedAccessView>> createBufferUav(ID3D11Device* device, ID3D11Buffer* buffer);
core::Result<ComRef<ID3D11ShaderResourceView>> createBufferSrv(ID3D11Device* device, ID3D11Buffer* buffer);
core::Result<ComRef<ID3D11Buffer>> createStructuredBuffer(ID3D11Device* device, std::uint32_t elementSize,
                                                          std::uint32_t elementCount, const void* initialData);
// A view of an eye texture that reads its texels as unsigned integers: an
// R8G8B8A8_TYPELESS texture is viewed as R8G8B8A8_UINT, an R8G8B8A8_UINT one as
// itself; every other format is refused.
core::Result<ComRef<ID3D11ShaderResourceView>> createTextureSrv(ID3D11Device* device, ID3D11Texture2D* texture);
// A CPU-readable and -writable staging copy of the source buffer's description.
core::Result<ComRef<ID3D11Buffer>> createStagingBufferResource(ID3D11Device* device, ID3D11Buffer* source);
// The packing shader, compiled for the device's feature level ("cs_5_0" from
// 11_0 on, "cs_4_0" below).
core::Result<ComRef<ID3D11ComputeShader>> compileSplitterShader(ID3D11Device* device);

// The compiler profile for a feature level.
const char* splitterShaderProfile(D3D_FEATURE_LEVEL level) noexcept;

}  // namespace hmd::client::d3d
