// A Direct3D 11 device that passes every call to a real one, except that it
// refuses to create staging buffers: for tests of what fails when a device runs
// out of the memory the CPU reads from. Interfaces other than the device itself
// are the real device's. Users link d3d11.
#pragma once

#include <d3d11.h>

#include <atomic>

#include "hmd/client/d3d/windows/com_ref.h"

namespace testsupport {

// A reference-counted COM object of its own that implements every ID3D11Device method:
// CreateBuffer may refuse, and every other call goes to the real device in mDevice, which
// therefore makes and owns each resource, view, shader, state and context. Code under test
// receives it as an ordinary ID3D11Device pointer.
class NoStagingDevice final : public ID3D11Device {
public:
    // The only way to make one: the new object's count starts at 1, and that reference is passed
    // to adopt with no AddRef made here. The given device reference moves into the wrapper, which
    // holds the real device until its own count reaches 0.
    static hmd::client::d3d::ComRef<ID3D11Device> wrap(hmd::client::d3d::ComRef<ID3D11Device> device) {
        return hmd::client::d3d::ComRef<ID3D11Device>::adopt(new NoStagingDevice(std::move(device)));
    }

    // Answers for the device itself with this object, so a caller that queries IUnknown or
    // ID3D11Device on the wrapper stays on the wrapper. A null out pointer is refused before
    // anything is counted.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (id == __uuidof(IUnknown) || id == __uuidof(ID3D11Device)) {
            AddRef();
            *out = static_cast<ID3D11Device*>(this);
            return S_OK;
        }
        // Every other interface, such as ID3D11Device1 or IDXGIDevice, comes from the real device,
        // so calls made through the pointer returned here reach the real device directly and are
        // not filtered.
        return mDevice->QueryInterface(id, out);
    }
    // Returns the count after the increment: from the starting 1, a first AddRef gives 2. The
    // atomic keeps counts right when references are taken and dropped on different threads.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mReferences; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decremented value is read once into left, so exactly one Release sees 0 and deletes,
        // and the return does not read the member of a deleted object.
        const ULONG left = --mReferences;
        // Deleting also destroys mDevice, which is how the wrapper's hold on the real device ends.
        if (left == 0) delete this;
        return left;
    }

    // Refuses exactly the buffers whose usage is staging, as a device with no CPU-readable memory
    // left would, so tests can see how callers handle a failed readback buffer.
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                           ID3D11Buffer** ppBuffer) override {
        // E_OUTOFMEMORY comes back before the real device is called, so *ppBuffer is left as the
        // caller set it and nothing is allocated. Example: a desc with Usage D3D11_USAGE_STAGING
        // and CPUAccessFlags D3D11_CPU_ACCESS_READ fails here, while the same size with
        // D3D11_USAGE_DEFAULT goes on. A null pDesc is not judged here; the real device gets it
        // and decides.
        if (pDesc != nullptr && pDesc->Usage == D3D11_USAGE_STAGING) return E_OUTOFMEMORY;
        return mDevice->CreateBuffer(pDesc, pInitialData, ppBuffer);
    }

    // The rest as the real device does it.
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture1D** ppTexture1D) override {
        return mDevice->CreateTexture1D(pDesc, pInitialData, ppTexture1D);
    }
    // A texture with D3D11_USAGE_STAGING is still created: only CreateBuffer looks at Usage, so a
    // readback through a staging texture succeeds on this device.
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture2D** ppTexture2D) override {
        return mDevice->CreateTexture2D(pDesc, pInitialData, ppTexture2D);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture3D** ppTexture3D) override {
        return mDevice->CreateTexture3D(pDesc, pInitialData, ppTexture3D);
    }
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* pResource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                       ID3D11ShaderResourceView** ppSRView) override {
        return mDevice->CreateShaderResourceView(pResource, pDesc, ppSRView);
    }
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* pResource,
                                                        const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                        ID3D11UnorderedAccessView** ppUAView) override {
        return mDevice->CreateUnorderedAccessView(pResource, pDesc, ppUAView);
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* pResource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                                     ID3D11RenderTargetView** ppRTView) override {
        return mDevice->CreateRenderTargetView(pResource, pDesc, ppRTView);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* pResource,
                                                     const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                     ID3D11DepthStencilView** ppDepthStencilView) override {
        return mDevice->CreateDepthStencilView(pResource, pDesc, ppDepthStencilView);
    }
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs, UINT NumElements,
                                                const void* pShaderBytecodeWithInputSignature, SIZE_T BytecodeLength,
                                                ID3D11InputLayout** ppInputLayout) override {
        return mDevice->CreateInputLayout(pInputElementDescs, NumElements, pShaderBytecodeWithInputSignature,
                                          BytecodeLength, ppInputLayout);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11VertexShader** ppVertexShader) override {
        return mDevice->CreateVertexShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppVertexShader);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                   ID3D11ClassLinkage* pClassLinkage,
                                                   ID3D11GeometryShader** ppGeometryShader) override {
        return mDevice->CreateGeometryShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppGeometryShader);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                                   const D3D11_SO_DECLARATION_ENTRY* pSODeclaration,
                                                                   UINT NumEntries, const UINT* pBufferStrides,
                                                                   UINT NumStrides, UINT RasterizedStream,
                                                                   ID3D11ClassLinkage* pClassLinkage,
                                                                   ID3D11GeometryShader** ppGeometryShader) override {
        return mDevice->CreateGeometryShaderWithStreamOutput(pShaderBytecode, BytecodeLength, pSODeclaration,
                                                             NumEntries, pBufferStrides, NumStrides, RasterizedStream,
                                                             pClassLinkage, ppGeometryShader);
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                ID3D11ClassLinkage* pClassLinkage,
                                                ID3D11PixelShader** ppPixelShader) override {
        return mDevice->CreatePixelShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppPixelShader);
    }
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                               ID3D11ClassLinkage* pClassLinkage,
                                               ID3D11HullShader** ppHullShader) override {
        return mDevice->CreateHullShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppHullShader);
    }
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11DomainShader** ppDomainShader) override {
        return mDevice->CreateDomainShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppDomainShader);
    }
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                  ID3D11ClassLinkage* pClassLinkage,
                                                  ID3D11ComputeShader** ppComputeShader) override {
        return mDevice->CreateComputeShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppComputeShader);
    }
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** ppLinkage) override {
        return mDevice->CreateClassLinkage(ppLinkage);
    }
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc,
                                               ID3D11BlendState** ppBlendState) override {
        return mDevice->CreateBlendState(pBlendStateDesc, ppBlendState);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                                                      ID3D11DepthStencilState** ppDepthStencilState) override {
        return mDevice->CreateDepthStencilState(pDepthStencilDesc, ppDepthStencilState);
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                                                    ID3D11RasterizerState** ppRasterizerState) override {
        return mDevice->CreateRasterizerState(pRasterizerDesc, ppRasterizerState);
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc,
                                                 ID3D11SamplerState** ppSamplerState) override {
        return mDevice->CreateSamplerState(pSamplerDesc, ppSamplerState);
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) override {
        return mDevice->CreateQuery(pQueryDesc, ppQuery);
    }
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* pPredicateDesc,
                                              ID3D11Predicate** ppPredicate) override {
        return mDevice->CreatePredicate(pPredicateDesc, ppPredicate);
    }
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* pCounterDesc,
                                            ID3D11Counter** ppCounter) override {
        return mDevice->CreateCounter(pCounterDesc, ppCounter);
    }
    // The deferred context is made by and belongs to the real device.
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT ContextFlags,
                                                    ID3D11DeviceContext** ppDeferredContext) override {
        return mDevice->CreateDeferredContext(ContextFlags, ppDeferredContext);
    }
    // A shared resource is opened by the real device, so it is not checked for staging usage
    // either.
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface,
                                                 void** ppResource) override {
        return mDevice->OpenSharedResource(hResource, ReturnedInterface, ppResource);
    }
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) override {
        return mDevice->CheckFormatSupport(Format, pFormatSupport);
    }
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format, UINT SampleCount,
                                                            UINT* pNumQualityLevels) override {
        return mDevice->CheckMultisampleQualityLevels(Format, SampleCount, pNumQualityLevels);
    }
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* pCounterInfo) override {
        mDevice->CheckCounterInfo(pCounterInfo);
    }
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* pDesc, D3D11_COUNTER_TYPE* pType,
                                           UINT* pActiveCounters, LPSTR szName, UINT* pNameLength, LPSTR szUnits,
                                           UINT* pUnitsLength, LPSTR szDescription, UINT* pDescriptionLength) override {
        return mDevice->CheckCounter(pDesc, pType, pActiveCounters, szName, pNameLength, szUnits, pUnitsLength,
                                     szDescription, pDescriptionLength);
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE Feature, void* pFeatureSupportData,
                                                  UINT FeatureSupportDataSize) override {
        return mDevice->CheckFeatureSupport(Feature, pFeatureSupportData, FeatureSupportDataSize);
    }
    // Private data lives on the real device, so data set through the wrapper can be read back
    // through either the wrapper or the real device, and the other way round.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        return mDevice->GetPrivateData(guid, pDataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
        return mDevice->SetPrivateData(guid, DataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
        return mDevice->SetPrivateDataInterface(guid, pData);
    }
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return mDevice->GetFeatureLevel(); }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return mDevice->GetCreationFlags(); }
    // Removal is reported for the real device, since the wrapper has no device state of its own.
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return mDevice->GetDeviceRemovedReason(); }
    // The immediate context is the real device's own, so asking that context for its device yields
    // the real device rather than this wrapper.
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override {
        mDevice->GetImmediateContext(ppImmediateContext);
    }
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT RaiseFlags) override {
        return mDevice->SetExceptionMode(RaiseFlags);
    }
    UINT STDMETHODCALLTYPE GetExceptionMode() override { return mDevice->GetExceptionMode(); }

private:
    // Private, so a wrapper exists only on the heap through wrap, where Release can delete it.
    explicit NoStagingDevice(hmd::client::d3d::ComRef<ID3D11Device> device) : mDevice(std::move(device)) {}
    // Private, so no code outside can delete the wrapper or let it go out of scope while
    // references remain; Release is the one path to destruction.
    ~NoStagingDevice() = default;

    // The real device, held for the wrapper's whole life; every method except the answers
    // QueryInterface gives itself, AddRef, Release and the staging branch of CreateBuffer goes
    // through it.
    hmd::client::d3d::ComRef<ID3D11Device> mDevice;
    // Starts at 1 for the reference handed out by wrap; it counts references to the wrapper only,
    // apart from the real device's own count.
    std::atomic<ULONG> mReferences{1};
};

}  // namespace testsupport
