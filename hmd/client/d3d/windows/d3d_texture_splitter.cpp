#include "hmd/client/d3d/windows/d3d_texture_splitter.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "hmd/client/d3d/splitter_shader.h"
#include "hmd/client/d3d/windows/d3d_resources.h"
#include "hmd/client/frame_layout.h"
#include "logg/log.h"

namespace hmd::client::d3d {

namespace fl = frame_layout;

namespace {

// The most class instances a shader takes.
constexpr UINT kMaxClassInstances = 256;
// The shader-resource slots the dispatch binds: frame data, left eye, right eye.
constexpr UINT kInputSlots = 3;
constexpr UINT kTargetSlots = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;

template <typename T, std::size_t N>
void adoptAll(T* const (&handedOut)[N], std::array<ComRef<T>, N>& owners) {
    for (std::size_t i = 0; i < N; ++i) owners[i] = ComRef<T>::adopt(handedOut[i]);
}
template <typename T, std::size_t N>
std::array<T*, N> pointersOf(const std::array<ComRef<T>, N>& owners) {
    std::array<T*, N> pointers{};
    for (std::size_t i = 0; i < N; ++i) pointers[i] = owners[i].get();
    return pointers;
}

// The immediate context's bindings that packing changes, as the caller left
// them, bound again when this goes: the compute shader with its class
// instances, the shader-resource and unordered-access slots the dispatch binds,
// and the output merger's render targets and depth-stencil view, which are taken
// off for the dispatch. An engine that tracks its own bindings takes them as
// still in place after the render event; nothing else is read or changed.
class CallerBindings {
public:
    explicit CallerBindings(ID3D11DeviceContext* context) : mContext(context) {
        ID3D11ClassInstance* instances[kMaxClassInstances] = {};
        mInstanceCount = kMaxClassInstances;
        context->CSGetShader(mShader.put(), instances, &mInstanceCount);
        mInstanceCount = std::min(mInstanceCount, kMaxClassInstances);
        adoptAll(instances, mInstances);
        ID3D11ShaderResourceView* views[kInputSlots] = {};
        context->CSGetShaderResources(0, kInputSlots, views);
        adoptAll(views, mViews);
        context->CSGetUnorderedAccessViews(0, 1, mOutput.put());
        ID3D11RenderTargetView* targets[kTargetSlots] = {};
        context->OMGetRenderTargets(kTargetSlots, targets, mDepth.put());
        adoptAll(targets, mTargets);
    }
    ~CallerBindings() {
        const auto instances = pointersOf(mInstances);
        mContext->CSSetShader(mShader.get(), mInstanceCount != 0 ? instances.data() : nullptr, mInstanceCount);
        const auto views = pointersOf(mViews);
        mContext->CSSetShaderResources(0, kInputSlots, views.data());
        ID3D11UnorderedAccessView* output = mOutput.get();
        const UINT keepCounter = static_cast<UINT>(-1);
        mContext->CSSetUnorderedAccessViews(0, 1, &output, &keepCounter);
        // Up to the last target bound: the output merger's unordered-access views
        // may follow it.
        UINT targetCount = 0;
        for (UINT i = 0; i < kTargetSlots; ++i) {
            if (mTargets[i]) targetCount = i + 1;
        }
        const auto targets = pointersOf(mTargets);
        mContext->OMSetRenderTargets(targetCount, targets.data(), mDepth.get());
    }
    CallerBindings(const CallerBindings&) = delete;
    CallerBindings& operator=(const CallerBindings&) = delete;

private:
    ID3D11DeviceContext* mContext;
    ComRef<ID3D11ComputeShader> mShader;
    std::array<ComRef<ID3D11ClassInstance>, kMaxClassInstances> mInstances;
    UINT mInstanceCount = 0;
    std::array<ComRef<ID3D11ShaderResourceView>, kInputSlots> mViews;
    ComRef<ID3D11UnorderedAccessView> mOutput;
    std::array<ComRef<ID3D11RenderTargetView>, kTargetSlots> mTargets;
    ComRef<ID3D11DepthStencilView> mDepth;
};

// The shader reads the frame's W x H texels from an eye texture's first array
// slice as one sample each, through a shader-resource view: a smaller texture
// would give zeros for the rest, one with more slices or samples would be
// packed in part, if at all, and one that is not bound for shader resources (a
// staging texture, for one) cannot be viewed at all.
core::Result<void> checkEyeTexture(ID3D11Texture2D* texture, const char* eye, std::uint16_t width,
                                   std::uint16_t height) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    const bool readable = (desc.BindFlags & D3D11_BIND_SHADER_RESOURCE) != 0 && desc.Usage != D3D11_USAGE_STAGING;
    if (desc.Width >= width && desc.Height >= height && desc.ArraySize == 1 && desc.SampleDesc.Count == 1 &&
        readable) {
        return {};
    }
    return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                             "{} eye texture refused for a {} x {} frame: {} x {} pixels, array size {}, sample "
                             "count {}, usage {}, bind flags {:#x} (it needs at least the frame's size, one array "
                             "slice and one sample, and to be bound for shader resources)",
                             eye, width, height, desc.Width, desc.Height, desc.ArraySize, desc.SampleDesc.Count,
                             static_cast<int>(desc.Usage), desc.BindFlags);
}

}  // namespace

D3DTextureSplitter::D3DTextureSplitter(ComRef<ID3D11Device> device, ComRef<ID3D11DeviceContext> context,
                                       ComRef<ID3D11ComputeShader> shader, ComRef<ID3D11Buffer> outputBuffer,
                                       ComRef<ID3D11UnorderedAccessView> outputView) noexcept
    : mDevice(std::move(device)),
      mContext(std::move(context)),
      mShader(std::move(shader)),
      mOutputBuffer(std::move(outputBuffer)),
      mOutputView(std::move(outputView)) {}

D3DTextureSplitter& D3DTextureSplitter::operator=(D3DTextureSplitter&& other) noexcept {
    if (this != &other) {
        releaseAll();
        mDevice = std::move(other.mDevice);
        mContext = std::move(other.mContext);
        mShader = std::move(other.mShader);
        mOutputBuffer = std::move(other.mOutputBuffer);
        mOutputView = std::move(other.mOutputView);
    }
    return *this;
}

D3DTextureSplitter::~D3DTextureSplitter() { releaseAll(); }

void D3DTextureSplitter::releaseAll() noexcept {
    mOutputView.reset();
    mOutputBuffer.reset();
    mShader.reset();
    mContext.reset();
    mDevice.reset();
}

core::Result<D3DTextureSplitter> D3DTextureSplitter::create(ComRef<ID3D11Device> device) {
    if (!device) return std::errc::invalid_argument;
    auto outputBuffer = createRawBuffer(device.get(), fl::kFrameBufferSize, nullptr);
    if (!outputBuffer) return logg::logError(LOGG_HERE, outputBuffer.error(), "failed to create output buffer");
    auto outputView = createBufferUav(device.get(), outputBuffer->get());
    if (!outputView) return logg::logError(LOGG_HERE, outputView.error(), "failed to create output buffer UAV");
    auto shader = compileSplitterShader(device.get());
    if (!shader) return logg::logError(LOGG_HERE, shader.error(), "failed to create the compute shader");
    ComRef<ID3D11DeviceContext> context;
    device->GetImmediateContext(context.put());
    return D3DTextureSplitter(std::move(device), std::move(context), std::move(*shader), std::move(*outputBuffer),
                              std::move(*outputView));
}

core::Result<void> D3DTextureSplitter::createStagingBuffer(StagingBuffer& staging) {
    auto buffer = createStagingBufferResource(mDevice.get(), mOutputBuffer.get());
    if (!buffer) return logg::logError(LOGG_HERE, buffer.error(), "error creating staging buffer");
    if (staging.mapped != nullptr) {
        mContext->Unmap(staging.buffer.get(), 0);
        staging.mapped = nullptr;
    }
    staging.buffer = std::move(*buffer);
    return {};
}

core::Result<void> D3DTextureSplitter::execute(std::uint64_t leftTexture, std::uint64_t rightTexture,
                                               std::uint16_t width, std::uint16_t height, std::uint8_t /*flag0*/,
                                               std::uint8_t isUpsideDown, StagingBuffer& staging) {
    if (leftTexture == 0 || rightTexture == 0 || !staging.buffer) return std::errc::invalid_argument;
    // The shader stores whole words and places the right eye W bytes after the
    // left one, so W must keep word alignment; larger frames would not fit.
    if (width > fl::kMaxEyeWidth || height > fl::kMaxRowsPerPacket || width % 4 != 0) {
        return std::errc::invalid_argument;
    }
    // Held until the end, whatever the application does with its own references.
    auto left = ComRef<ID3D11Texture2D>::retain(reinterpret_cast<ID3D11Texture2D*>(leftTexture));
    auto right = ComRef<ID3D11Texture2D>::retain(reinterpret_cast<ID3D11Texture2D*>(rightTexture));
    auto device = ComRef<ID3D11Device>::retain(mDevice.get());
    if (auto fits = checkEyeTexture(left.get(), "left", width, height); !fits) return fits;
    if (auto fits = checkEyeTexture(right.get(), "right", width, height); !fits) return fits;

    const FrameData frameData = makeFrameData(width, height, isUpsideDown != 0);
    auto frameBuffer = createStructuredBuffer(device.get(), sizeof(FrameData), 1, &frameData);
    if (!frameBuffer) return logg::logInternalError(LOGG_HERE, "error creating frame data buffer");
    auto leftView = createTextureSrv(device.get(), left.get());
    if (!leftView) return logg::logError(LOGG_HERE, leftView.error(), "error creating left input texture SRV");
    auto rightView = createTextureSrv(device.get(), right.get());
    if (!rightView) return logg::logError(LOGG_HERE, rightView.error(), "error creating right input texture SRV");
    auto frameView = createBufferSrv(device.get(), frameBuffer->get());
    if (!frameView) return logg::logInternalError(LOGG_HERE, "error creating frame data SRV");

    {
        const CallerBindings callerBindings(mContext.get());
        // The engine's render event may come while an eye texture is still its
        // render target, and a shader reads nothing from a resource bound for output.
        mContext->OMSetRenderTargets(0, nullptr, nullptr);
        ID3D11ShaderResourceView* views[kInputSlots] = {frameView->get(), leftView->get(), rightView->get()};
        ID3D11UnorderedAccessView* outputView = mOutputView.get();
        mContext->CSSetShader(mShader.get(), nullptr, 0);
        mContext->CSSetShaderResources(0, kInputSlots, views);
        mContext->CSSetUnorderedAccessViews(0, 1, &outputView, nullptr);
        mContext->Dispatch(width >> 2, height, 1);
    }

    if (staging.mapped != nullptr) {
        mContext->Unmap(staging.buffer.get(), 0);
        staging.mapped = nullptr;
    }
    mContext->CopyResource(staging.buffer.get(), mOutputBuffer.get());
    D3D11_MAPPED_SUBRESOURCE mapping{};
    const HRESULT hr = mContext->Map(staging.buffer.get(), 0, D3D11_MAP_READ_WRITE, 0, &mapping);
    if (FAILED(hr) || mapping.pData == nullptr) {
        return logg::logInternalErrorFmt(LOGG_HERE, "Failed to map the texture splitter's output buffer: {}",
                                         static_cast<std::int32_t>(hr));
    }
    staging.mapped = static_cast<std::uint8_t*>(mapping.pData);
    return {};
}

core::Result<void> D3DTextureSplitter::unmap(StagingBuffer& staging) {
    if (staging.buffer && staging.mapped != nullptr) mContext->Unmap(staging.buffer.get(), 0);
    staging.mapped = nullptr;
    return {};
}

core::Result<std::uint8_t*> D3DTextureSplitter::mappedData(StagingBuffer& staging) {
    if (staging.mapped == nullptr) return logg::logInternalError(LOGG_HERE, "buffer is not mapped");
    return staging.mapped;
}

}  // namespace hmd::client::d3d
