/*
 * Creates the splitter's Direct3D 11 buffers, views and compute shader, each returned as an owned
 * ComRef or as an error. Views of a buffer take their format, element count and raw flag from the
 * buffer's own description through bufferViewShape, so createBufferUav and createBufferSrv work on
 * raw and structured buffers alike and refuse any other kind. Each failing Direct3D call is logged
 * with its HRESULT and returned as an internal error. Nothing here binds resources to a context.
 */
#include "hmd/client/d3d/windows/d3d_resources.h"

#include <d3dcompiler.h>
#include <windows.h>

#include "hmd/client/d3d/splitter_shader.h"
#include "logg/log.h"

namespace hmd::client::d3d {
namespace {

// HRESULTs are printed as signed 32-bit values, so a failure shows as -0x....
constexpr std::int32_t asSigned(HRESULT hr) noexcept { return static_cast<std::int32_t>(hr); }

// Format, element count and raw flag, shared by the unordered-access and shader-resource views of
// one buffer.
struct BufferViewShape {
    DXGI_FORMAT format;
    UINT elements;
    bool raw;
};

// What a view of the whole buffer looks like, from the buffer's own description:
// raw buffers are seen as 32-bit words, structured ones as their elements.
core::Result<BufferViewShape> bufferViewShape(ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    if (desc.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS) {
        // Raw views count 32-bit words, so a 4096-byte buffer gives 1024 elements of R32_TYPELESS.
        return BufferViewShape{DXGI_FORMAT_R32_TYPELESS, desc.ByteWidth / 4, true};
    }
    // A zero stride is refused here so that the division below never divides by zero; a 32-byte
    // buffer of 16-byte structures gives 2 elements.
    if ((desc.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) && desc.StructureByteStride != 0) {
        return BufferViewShape{DXGI_FORMAT_UNKNOWN, desc.ByteWidth / desc.StructureByteStride, false};
    }
    // With neither flag set, no whole-buffer view can be described, so both view functions return
    // this error before any Direct3D call.
    return std::errc::invalid_argument;
}

}  // namespace

core::Result<ComRef<ID3D11Buffer>> createRawBuffer(ID3D11Device* device, std::uint32_t byteWidth,
                                                   const void* initialData) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = byteWidth;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_SHADER_RESOURCE |
                     D3D11_BIND_UNORDERED_ACCESS;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
    desc.StructureByteStride = 0;
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = initialData;
    ComRef<ID3D11Buffer> buffer;
    // Initial data is passed only when the caller gives some; with null, the buffer is created
    // without initial contents.
    const HRESULT hr = device->CreateBuffer(&desc, initialData != nullptr ? &data : nullptr, buffer.put());
    if (FAILED(hr)) return logg::logInternalErrorFmt(LOGG_HERE, "error creating D3D raw buffer: {:#010x}", asSigned(hr));
    return buffer;
}

core::Result<ComRef<ID3D11UnorderedAccessView>> createBufferUav(ID3D11Device* device, ID3D11Buffer* buffer) {
    const auto shape = bufferViewShape(buffer);
    if (!shape) return shape.error();
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
    desc.Format = shape->format;
    desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    desc.Buffer.FirstElement = 0;
    desc.Buffer.NumElements = shape->elements;
    // The raw flag goes with the R32_TYPELESS format chosen for raw buffers; structured views take
    // no flag.
    desc.Buffer.Flags = shape->raw ? D3D11_BUFFER_UAV_FLAG_RAW : 0;
    ComRef<ID3D11UnorderedAccessView> view;
    const HRESULT hr = device->CreateUnorderedAccessView(buffer, &desc, view.put());
    if (FAILED(hr)) {
        return logg::logInternalErrorFmt(LOGG_HERE, "error creating buffer unordered access view: {:#010x}",
                                         asSigned(hr));
    }
    return view;
}

core::Result<ComRef<ID3D11ShaderResourceView>> createBufferSrv(ID3D11Device* device, ID3D11Buffer* buffer) {
    const auto shape = bufferViewShape(buffer);
    if (!shape) return shape.error();
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = shape->format;
    // BUFFEREX is the view dimension that carries the raw flag for shader-resource views.
    desc.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
    desc.BufferEx.FirstElement = 0;
    desc.BufferEx.NumElements = shape->elements;
    desc.BufferEx.Flags = shape->raw ? D3D11_BUFFEREX_SRV_FLAG_RAW : 0;
    ComRef<ID3D11ShaderResourceView> view;
    const HRESULT hr = device->CreateShaderResourceView(buffer, &desc, view.put());
    if (FAILED(hr)) {
        return logg::logInternalErrorFmt(LOGG_HERE, "error creating buffer shader resource view: {:#010x}",
                                         asSigned(hr));
    }
    return view;
}

core::Result<ComRef<ID3D11Buffer>> createStructuredBuffer(ID3D11Device* device, std::uint32_t elementSize,
                                                          std::uint32_t elementCount, const void* initialData) {
    D3D11_BUFFER_DESC desc{};
    // The byte width is element size times count, so one 16-byte element gives a 16-byte buffer.
    desc.ByteWidth = elementSize * elementCount;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    desc.StructureByteStride = elementSize;
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = initialData;
    ComRef<ID3D11Buffer> buffer;
    const HRESULT hr = device->CreateBuffer(&desc, initialData != nullptr ? &data : nullptr, buffer.put());
    if (FAILED(hr)) {
        return logg::logInternalErrorFmt(LOGG_HERE, "error creating D3D structured buffer: {:#010x}", asSigned(hr));
    }
    return buffer;
}

core::Result<ComRef<ID3D11ShaderResourceView>> createTextureSrv(ID3D11Device* device, ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC textureDesc{};
    texture->GetDesc(&textureDesc);
    // The shader takes texels as they are read; only an 8-bit unsigned view keeps
    // them the bytes the glasses expect.
    if (textureDesc.Format != DXGI_FORMAT_R8G8B8A8_TYPELESS && textureDesc.Format != DXGI_FORMAT_R8G8B8A8_UINT) {
        return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                                 "eye texture format {} cannot be read as 8-bit unsigned integers",
                                 static_cast<int>(textureDesc.Format));
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    // A TYPELESS texture needs a typed view, and UINT keeps each channel as its stored byte value
    // instead of converting it to a float.
    desc.Format = DXGI_FORMAT_R8G8B8A8_UINT;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MostDetailedMip = 0;
    // Only the most detailed mip level is viewed.
    desc.Texture2D.MipLevels = 1;
    ComRef<ID3D11ShaderResourceView> view;
    const HRESULT hr = device->CreateShaderResourceView(texture, &desc, view.put());
    if (FAILED(hr)) {
        return logg::logInternalErrorFmt(LOGG_HERE, "error creating texture shader resource view: {:#010x}",
                                         asSigned(hr));
    }
    return view;
}

core::Result<ComRef<ID3D11Buffer>> createStagingBufferResource(ID3D11Device* device, ID3D11Buffer* source) {
    D3D11_BUFFER_DESC desc{};
    // Starting from the source's description keeps byte width and stride equal, which CopyResource
    // between the two requires.
    source->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    // Staging resources may carry no bind flags, and the raw-view misc flag is cleared along with
    // the other misc flags.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    desc.MiscFlags = 0;
    ComRef<ID3D11Buffer> buffer;
    const HRESULT hr = device->CreateBuffer(&desc, nullptr, buffer.put());
    if (FAILED(hr)) {
        return logg::logInternalErrorFmt(LOGG_HERE, "error creating D3D staging buffer: {:#010x}", asSigned(hr));
    }
    return buffer;
}

const char* splitterShaderProfile(D3D_FEATURE_LEVEL level) noexcept {
    // Feature levels below 11_0, such as 10_1, get the compute shader 4.0 profile.
    return level >= D3D_FEATURE_LEVEL_11_0 ? "cs_5_0" : "cs_4_0";
}

core::Result<ComRef<ID3D11ComputeShader>> compileSplitterShader(ID3D11Device* device) {
    const char* profile = splitterShaderProfile(device->GetFeatureLevel());
    // D3DCompile takes a macro list ended by a null entry; this list holds only the terminator.
    const D3D_SHADER_MACRO noMacros[] = {{nullptr, nullptr}};
    ComRef<ID3DBlob> code;
    ComRef<ID3DBlob> errors;
    HRESULT hr = D3DCompile(kSplitterShaderSource.data(), kSplitterShaderSource.size(), nullptr, noMacros,
                            D3D_COMPILE_STANDARD_FILE_INCLUDE, kSplitterShaderEntry, profile,
                            D3DCOMPILE_ENABLE_STRICTNESS, 0, code.put(), errors.put());
    if (FAILED(hr)) {
        // Compiler messages, when there are any, go to the debugger output before the failure is
        // logged.
        if (errors && errors->GetBufferPointer() != nullptr) {
            OutputDebugStringA(static_cast<const char*>(errors->GetBufferPointer()));
        }
        return logg::logInternalErrorFmt(LOGG_HERE, "error compiling texture splitter shader: {:#010x}",
                                         asSigned(hr));
    }
    ComRef<ID3D11ComputeShader> shader;
    // The bytecode blob is needed only until the shader object exists; it is released when the
    // function returns.
    hr = device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, shader.put());
    if (FAILED(hr)) {
        return logg::logInternalErrorFmt(LOGG_HERE, "error creating texture splitter shader: {:#010x}",
                                         asSigned(hr));
    }
    // Names the shader for graphics debuggers; the length leaves out the terminating null. A
    // failure here fails the whole creation, and the shader already created is released.
    hr = shader->SetPrivateData(WKPDID_D3DDebugObjectName, static_cast<UINT>(lstrlenA(kSplitterShaderDebugName)),
                                kSplitterShaderDebugName);
    if (FAILED(hr)) {
        return logg::logInternalErrorFmt(LOGG_HERE, "error setting texture splitter shader name: {:#010x}",
                                         asSigned(hr));
    }
    return shader;
}

}  // namespace hmd::client::d3d
