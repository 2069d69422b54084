// The Direct3D 11 splitter under a real device: the device and its feature
// level, every resource and view with its description, the refusals, the
// execute / mappedData / unmap cycle (with an output buffer the test fills
// through the shader's CPU mirror, so that the cycle is checked apart from the
// shader), and the packing shader itself, compiled by the stand-in shader
// compiler and run on the device, against the reference packing.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <vector>

#include "hmd/client/d3d/splitter_shader.h"
#include "hmd/client/d3d/tests/splitter_shader_mirror.h"
#include "hmd/client/d3d/tests/splitter_test_access.h"
#include "hmd/client/d3d/windows/d3d_resources.h"
#include "hmd/client/d3d/windows/d3d_texture_splitter.h"
#include "hmd/client/frame_layout.h"
#include "testsupport/frame_images.h"
#include "testsupport/log_capture.h"
#include "testsupport/windows/d3d_texture.h"


namespace {

namespace fl = hmd::client::frame_layout;
using namespace hmd::client::d3d;

// Tries a hardware device first, then the WARP software rasteriser, and returns null when neither
// accepts the requested levels. Null levels with a count of 0 leave the choice to Direct3D's
// default list. `got` receives the level actually granted.
ComRef<ID3D11Device> makeDevice(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* got = nullptr) {
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        ComRef<ID3D11Device> device;
        if (SUCCEEDED(D3D11CreateDevice(nullptr, type, nullptr, 0, levels, count, D3D11_SDK_VERSION, device.put(), got,
                                        nullptr))) {
            return device;
        }
    }
    return nullptr;
}

// AddRef and Release cancel out, and Release returns the count that remains. This reads an
// object's reference count without changing it.
ULONG referenceCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// What the immediate context has bound where packing works, each with a
// reference of its own: the compute stage's shader, shader-resource slots 0-2,
// unordered-access slot 0 and constant-buffer slot 0, and the output merger's
// render targets and depth-stencil view.
struct ContextBindings {
    ComRef<ID3D11ComputeShader> shader;
    ComRef<ID3D11ShaderResourceView> views[3];
    ComRef<ID3D11UnorderedAccessView> output;
    ComRef<ID3D11Buffer> constants;
    // One entry for every output-merger slot, so a target left bound in any slot can be seen.
    ComRef<ID3D11RenderTargetView> targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
    ComRef<ID3D11DepthStencilView> depth;

    // Each D3D11 Get call adds a reference to every object it returns. A snapshot therefore raises
    // the counts it holds until it is destroyed, so it must be gone before counts are compared.
    static ContextBindings read(ID3D11DeviceContext* context) {
        ContextBindings out;
        context->CSGetShader(out.shader.put(), nullptr, nullptr);
        ID3D11ShaderResourceView* views[3] = {};
        context->CSGetShaderResources(0, 3, views);
        for (int i = 0; i < 3; ++i) out.views[i] = ComRef<ID3D11ShaderResourceView>::adopt(views[i]);
        context->CSGetUnorderedAccessViews(0, 1, out.output.put());
        context->CSGetConstantBuffers(0, 1, out.constants.put());
        ID3D11RenderTargetView* targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
        // Fills every render-target slot, null where nothing is bound, and returns the
        // depth-stencil view in the same call.
        context->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets, out.depth.put());
        for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
            out.targets[i] = ComRef<ID3D11RenderTargetView>::adopt(targets[i]);
        }
        return out;
    }
};

// One device for the cases of a suite: making one takes a quarter of a second
// under Wine, more on a loaded machine, several times what most cases do with
// it. Each case starts with nothing bound (the pipeline is cleared after each),
// and every reference count a case checks is taken relative to what it found.
class D3DSplitter : public ::testing::Test {
protected:
    // Made once per suite. If no device can be made this stays null, and SetUp fails each case in
    // turn rather than the suite setup.
    static void SetUpTestSuite() { sharedDevice = makeDevice(nullptr, 0, &sharedLevel); }
    // Static devices are released before the process exits. The 10_0 device is released here too,
    // since lowDevice makes it only on first use.
    static void TearDownTestSuite() {
        sharedDevice.reset();
        sharedLowDevice.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(sharedDevice) << "no Direct3D 11 device (hardware or WARP)";
        device = ComRef<ID3D11Device>::retain(sharedDevice.get());
        level = sharedLevel;
        // All cases on the shared device get the same immediate context. Anything one case binds
        // would therefore still be bound in the next unless TearDown clears it.
        device->GetImmediateContext(context.put());
    }
    void TearDown() override {
        // ClearState unbinds every stage. Bindings left by a case, or by the splitter, cannot then
        // show up in a later case's checks of what is bound.
        if (context) context->ClearState();
    }

    // A device made for feature level 10_0 only, made once for the suite on first use.
    static ID3D11Device* lowDevice(D3D_FEATURE_LEVEL* got) {
        // Kept across calls, so later calls return the first call's level without making a new
        // device. If making the device failed, sharedLowDevice stays null and the next call tries
        // again.
        static D3D_FEATURE_LEVEL lowLevel{};
        if (!sharedLowDevice) {
            const D3D_FEATURE_LEVEL only10[] = {D3D_FEATURE_LEVEL_10_0};
            sharedLowDevice = makeDevice(only10, 1, &lowLevel);
        }
        *got = lowLevel;
        return sharedLowDevice.get();
    }

    // With an image, uploads it in the given format. Without one, makes an uninitialised texture
    // of width by height. A failure is recorded with EXPECT, since a helper that returns a value
    // cannot stop the case, so callers assert on the result as well.
    ComRef<ID3D11Texture2D> texture(DXGI_FORMAT format, const testsupport::RgbaImage* image, UINT width = 16,
                                    UINT height = 8) {
        ComRef<ID3D11Texture2D> tex;
        if (image) {
            tex = testsupport::uploadTexture(device.get(), *image, format);
        } else {
            const D3D11_TEXTURE2D_DESC desc = testsupport::textureDesc(width, height, format);
            device->CreateTexture2D(&desc, nullptr, tex.put());
        }
        EXPECT_TRUE(tex);
        return tex;
    }

    // Reads a buffer back through a staging copy of its own.
    std::vector<std::uint8_t> readBack(ID3D11Buffer* buffer) {
        D3D11_BUFFER_DESC desc{};
        buffer->GetDesc(&desc);
        D3D11_BUFFER_DESC stagingDesc{};
        stagingDesc.ByteWidth = desc.ByteWidth;
        stagingDesc.Usage = D3D11_USAGE_STAGING;
        stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        ComRef<ID3D11Buffer> staging;
        EXPECT_TRUE(SUCCEEDED(device->CreateBuffer(&stagingDesc, nullptr, staging.put())));
        context->CopyResource(staging.get(), buffer);
        D3D11_MAPPED_SUBRESOURCE map{};
        EXPECT_TRUE(SUCCEEDED(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &map)));
        const auto* bytes = static_cast<const std::uint8_t*>(map.pData);
        std::vector<std::uint8_t> out(bytes, bytes + desc.ByteWidth);
        context->Unmap(staging.get(), 0);
        return out;
    }

    static inline ComRef<ID3D11Device> sharedDevice;
    static inline D3D_FEATURE_LEVEL sharedLevel{};
    static inline ComRef<ID3D11Device> sharedLowDevice;

    ComRef<ID3D11Device> device;
    ComRef<ID3D11DeviceContext> context;
    D3D_FEATURE_LEVEL level{};
};

// The shader profile must match what the device can run: cs_5_0 from feature level 11_0 up, cs_4_0
// below that. The table covers both sides of that boundary.
TEST_F(D3DSplitter, DeviceAndProfileFollowTheFeatureLevel) {
    EXPECT_EQ(device->GetFeatureLevel(), level);
    EXPECT_GE(level, D3D_FEATURE_LEVEL_10_0);
    EXPECT_STREQ(splitterShaderProfile(level), level >= D3D_FEATURE_LEVEL_11_0 ? "cs_5_0" : "cs_4_0");

    struct {
        D3D_FEATURE_LEVEL level;
        const char* profile;
    } table[] = {{D3D_FEATURE_LEVEL_10_0, "cs_4_0"}, {D3D_FEATURE_LEVEL_10_1, "cs_4_0"},
                 {D3D_FEATURE_LEVEL_11_0, "cs_5_0"}, {D3D_FEATURE_LEVEL_11_1, "cs_5_0"}};
    for (const auto& row : table) EXPECT_STREQ(splitterShaderProfile(row.level), row.profile) << row.level;

    // A device made for feature level 10_0 compiles for cs_4_0.
    D3D_FEATURE_LEVEL low{};
    // Uses the suite's 10_0 device, made on first use and kept for the cs_4_0 shader case later
    // on.
    ID3D11Device* low10 = lowDevice(&low);
    ASSERT_TRUE(low10) << "no feature level 10_0 device";
    EXPECT_EQ(low, D3D_FEATURE_LEVEL_10_0);
    EXPECT_STREQ(splitterShaderProfile(low10->GetFeatureLevel()), "cs_4_0");
}

// Every field of a buffer's description against the expected one, in declaration order:
// ByteWidth, Usage, BindFlags, CPUAccessFlags, MiscFlags, StructureByteStride.
void expectBufferDesc(ID3D11Buffer* buffer, const D3D11_BUFFER_DESC& expected) {
    // Comparing field by field names the field that differs when a case fails, where comparing the
    // whole struct would only report a mismatch.
    D3D11_BUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, expected.ByteWidth);
    EXPECT_EQ(desc.Usage, expected.Usage);
    EXPECT_EQ(desc.BindFlags, expected.BindFlags);
    EXPECT_EQ(desc.CPUAccessFlags, expected.CPUAccessFlags);
    EXPECT_EQ(desc.MiscFlags, expected.MiscFlags);
    EXPECT_EQ(desc.StructureByteStride, expected.StructureByteStride);
}

TEST_F(D3DSplitter, RawBufferAndItsViews) {
    auto buffer = createRawBuffer(device.get(), fl::kFrameBufferSize, nullptr);
    ASSERT_TRUE(buffer);
    // The expected width is the frame buffer size written out, so any change to frame_layout's
    // size shows up here. The flag fields are compared as raw numbers.
    expectBufferDesc(buffer->get(), {5'603'664u, D3D11_USAGE_DEFAULT, 0x8Bu, 0u, 0x20u, 0u});

    auto uav = createBufferUav(device.get(), buffer->get());
    ASSERT_TRUE(uav);
    D3D11_UNORDERED_ACCESS_VIEW_DESC uavDesc{};
    (*uav)->GetDesc(&uavDesc);
    EXPECT_EQ(uavDesc.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(uavDesc.ViewDimension, D3D11_UAV_DIMENSION_BUFFER);
    EXPECT_EQ(uavDesc.Buffer.FirstElement, 0u);
    // A raw view addresses the buffer in 32-bit words, so the element count is the byte width over
    // four: 1,400,916.
    EXPECT_EQ(uavDesc.Buffer.NumElements, 5'603'664u / 4);
    EXPECT_EQ(uavDesc.Buffer.Flags, static_cast<UINT>(D3D11_BUFFER_UAV_FLAG_RAW));

    auto srv = createBufferSrv(device.get(), buffer->get());
    ASSERT_TRUE(srv);
    D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc{};
    (*srv)->GetDesc(&srvDesc);
    EXPECT_EQ(srvDesc.Format, DXGI_FORMAT_R32_TYPELESS);
    // Raw shader-resource views use the extended buffer dimension, which is the one that carries
    // the raw flag.
    EXPECT_EQ(srvDesc.ViewDimension, D3D11_SRV_DIMENSION_BUFFEREX);
    EXPECT_EQ(srvDesc.BufferEx.NumElements, 5'603'664u / 4);
    EXPECT_EQ(srvDesc.BufferEx.Flags, static_cast<UINT>(D3D11_BUFFEREX_SRV_FLAG_RAW));

    // Initial data reaches the buffer.
    std::vector<std::uint8_t> bytes(64);
    // Values i * 7 + 1 make all 64 bytes distinct and non-zero. A copy that dropped, shifted or
    // zeroed bytes would therefore fail the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto small = createRawBuffer(device.get(), 64, bytes.data());
    ASSERT_TRUE(small);
    EXPECT_EQ(readBack(small->get()), bytes);
}

TEST_F(D3DSplitter, FrameDataBufferAndItsView) {
    // A 1216 by 768 upside-down frame, the same size the full-frame shader cases pack.
    const FrameData data = makeFrameData(1216, 768, true);
    auto buffer = createStructuredBuffer(device.get(), sizeof(FrameData), 1, &data);
    ASSERT_TRUE(buffer);
    // The stride of 28 equals sizeof(FrameData), and the shader reads only one element,
    // FrameDataBuffer[0].
    expectBufferDesc(buffer->get(), {28u, D3D11_USAGE_DEFAULT, 0x88u, 0u, 0x40u, 28u});

    auto srv = createBufferSrv(device.get(), buffer->get());
    ASSERT_TRUE(srv);
    D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc{};
    (*srv)->GetDesc(&srvDesc);
    // A structured buffer's views take their element size from the buffer. The format is therefore
    // unknown and no raw flag is set.
    EXPECT_EQ(srvDesc.Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(srvDesc.ViewDimension, D3D11_SRV_DIMENSION_BUFFEREX);
    EXPECT_EQ(srvDesc.BufferEx.FirstElement, 0u);
    EXPECT_EQ(srvDesc.BufferEx.NumElements, 1u);
    EXPECT_EQ(srvDesc.BufferEx.Flags, 0u);

    auto uav = createBufferUav(device.get(), buffer->get());
    ASSERT_TRUE(uav);
    D3D11_UNORDERED_ACCESS_VIEW_DESC uavDesc{};
    (*uav)->GetDesc(&uavDesc);
    EXPECT_EQ(uavDesc.Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(uavDesc.Buffer.NumElements, 1u);
    EXPECT_EQ(uavDesc.Buffer.Flags, 0u);

    // The shader reads the fields in this order, 32 bits each, little-endian.
    const std::uint32_t expected[7] = {1216, 768, 2432, 1, 112, 1'867'888, 768};
    const auto bytes = readBack(buffer->get());
    ASSERT_EQ(bytes.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(bytes.data(), expected, sizeof expected), 0);
}

// The buffer can be bound as a shader resource and for unordered access, but was made without misc
// flags. Both view helpers must refuse it with invalid_argument and write no log line.
TEST_F(D3DSplitter, BufferViewsRefuseBuffersThatAllowNone) {
    testsupport::LogCapture log;
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = 256;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    ComRef<ID3D11Buffer> plain;
    ASSERT_TRUE(SUCCEEDED(device->CreateBuffer(&desc, nullptr, plain.put())));
    EXPECT_EQ(createBufferUav(device.get(), plain.get()).error(), std::errc::invalid_argument);
    EXPECT_EQ(createBufferSrv(device.get(), plain.get()).error(), std::errc::invalid_argument);
    EXPECT_TRUE(log.lines().empty());
}

// The staging copy keeps the output buffer's byte width. It has no bind or misc flags, since
// staging resources take none, and carries CPU access instead.
TEST_F(D3DSplitter, StagingBufferCopiesTheOutputBuffersShape) {
    auto output = createRawBuffer(device.get(), fl::kFrameBufferSize, nullptr);
    ASSERT_TRUE(output);
    auto staging = createStagingBufferResource(device.get(), output->get());
    ASSERT_TRUE(staging);
    expectBufferDesc(staging->get(), {5'603'664u, D3D11_USAGE_STAGING, 0u, 0x30000u, 0u, 0u});
}

// A typeless texture is viewed as UINT, and a UINT texture keeps its format. Either way the shader
// loads raw 8-bit integers without scaling.
TEST_F(D3DSplitter, EyeTextureViewsReadUnsignedIntegers) {
    for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UINT}) {
        auto tex = texture(format, nullptr);
        ASSERT_TRUE(tex);
        auto view = createTextureSrv(device.get(), tex.get());
        ASSERT_TRUE(view) << format;
        D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
        (*view)->GetDesc(&desc);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UINT) << format;
        EXPECT_EQ(desc.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
        EXPECT_EQ(desc.Texture2D.MostDetailedMip, 0u);
        EXPECT_EQ(desc.Texture2D.MipLevels, 1u);
    }
}

// Normalised, sRGB, swapped-channel and wider formats cannot be viewed as R8G8B8A8_UINT. The
// helper refuses each one and logs the reason.
TEST_F(D3DSplitter, EyeTexturesOfOtherFormatsAreRefused) {
    for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                               DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R32_UINT}) {
        auto tex = texture(format, nullptr);
        ASSERT_TRUE(tex) << format;
        testsupport::LogCapture log;
        auto view = createTextureSrv(device.get(), tex.get());
        EXPECT_EQ(view.error(), std::errc::invalid_argument) << format;
        EXPECT_TRUE(log.contains("cannot be read as 8-bit unsigned integers")) << format;
    }
}

TEST_F(D3DSplitter, FailingCallsLogTheirHresultAsSignedHex) {
    testsupport::LogCapture log;
    auto buffer = createRawBuffer(device.get(), 0, nullptr);  // zero bytes: E_INVALIDARG
    ASSERT_FALSE(buffer);
    // The caller gets the generic internal error, not the HRESULT. The HRESULT appears only in the
    // log line, printed as a signed value, at the level the last check pins.
    EXPECT_EQ(buffer.error(), logg::internalError());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("error creating D3D raw buffer: -0x7ff8ffa9"), std::string::npos)
        << log.lines()[0].text;
    EXPECT_EQ(log.lines()[0].level, 3);
}

TEST_F(D3DSplitter, ShaderCompilesForTheDevice) {
    testsupport::LogCapture log;
    auto shader = compileSplitterShader(device.get());
    // On failure, the first log line is shown so the message recorded by compileSplitterShader
    // appears in the test output.
    ASSERT_TRUE(shader) << (log.lines().empty() ? "" : log.texts().front());
    EXPECT_TRUE(log.lines().empty());
    char name[64] = {};
    UINT size = sizeof name;
    // GetPrivateData sets size to the number of bytes it stored. Building the string from exactly
    // those bytes means a stored terminating zero would fail the comparison.
    ASSERT_TRUE(SUCCEEDED((*shader)->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name)));
    EXPECT_EQ(std::string(name, size), "Q7PrepareForPresent");
}

// Counts are relative to what the shared device already had. A live splitter holds references on
// the device, and all of them must be gone once it is destroyed. A null device is refused with
// invalid_argument.
TEST_F(D3DSplitter, CreateReleasesEverythingItMadeOnEveryPath) {
    const ULONG before = referenceCount(device.get());
    {
        auto splitter = D3DTextureSplitter::create(ComRef<ID3D11Device>::retain(device.get()));
        ASSERT_TRUE(splitter);
        EXPECT_GT(referenceCount(device.get()), before);
    }
    EXPECT_EQ(referenceCount(device.get()), before);
    EXPECT_EQ(D3DTextureSplitter::create(nullptr).error(), std::errc::invalid_argument);
}

// The cycle around the dispatch: the output buffer holds what the shader would
// have written (its CPU mirror's output), execute copies it into the slot's
// staging buffer and maps it, the sender writes into the mapping, unmap and the
// next execute follow.
class D3DSplitterCycle : public D3DSplitter {
protected:
    void SetUp() override {
        D3DSplitter::SetUp();
        // Stops here when the base SetUp's assertion failed, since the device would be null. The
        // two eyes then use the two accepted formats, typeless and UINT.
        if (HasFatalFailure()) return;
        splitter.emplace(D3DTextureSplitterTestAccess::withoutShader(device.get()));
        ASSERT_TRUE(splitter->createStagingBuffer(staging));
        left = texture(DXGI_FORMAT_R8G8B8A8_TYPELESS, &leftImage);
        right = texture(DXGI_FORMAT_R8G8B8A8_UINT, &rightImage);
    }

    // What the shader writes for this frame, put into the output buffer.
    std::vector<std::uint8_t> shaderOutput(std::uint16_t width, std::uint16_t height, bool upsideDown) {
        // Starts from the sentinel buffer, so bytes the mirror does not write, such as the header
        // gaps, keep a known content to compare against.
        auto bytes = testsupport::sentinelFrameBuffer();
        mirror::dispatch(makeFrameData(width, height, upsideDown), leftImage.view(), rightImage.view(), bytes);
        // Overwrites the splitter's whole output buffer with the mirror's result, in place of a
        // dispatch.
        context->UpdateSubresource(splitter->outputBuffer(), 0, nullptr, bytes.data(), 0, 0);
        return bytes;
    }

    // execute takes each texture as a 64-bit handle, which here is the raw ID3D11Texture2D
    // pointer.
    std::uint64_t handle(const ComRef<ID3D11Texture2D>& t) { return reinterpret_cast<std::uint64_t>(t.get()); }

    testsupport::RgbaImage leftImage = testsupport::patternImage(64, 16, 11);
    testsupport::RgbaImage rightImage = testsupport::patternImage(64, 16, 12);
    ComRef<ID3D11Texture2D> left, right;
    std::optional<D3DTextureSplitter> splitter;
    D3DTextureSplitter::StagingBuffer staging;
};

TEST_F(D3DSplitterCycle, ExecuteMapsACopyOfTheOutputBuffer) {
    testsupport::LogCapture log;
    // Before any execute the slot has no mapping. mappedData reports that as an internal error and
    // logs it.
    EXPECT_EQ(splitter->mappedData(staging).error(), logg::internalError());
    EXPECT_TRUE(log.contains("buffer is not mapped"));

    const auto expected = shaderOutput(64, 16, false);
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 16, 0, 0, staging));
    auto data = splitter->mappedData(staging);
    ASSERT_TRUE(data);
    // mappedData returns the same pointer the slot records.
    EXPECT_EQ(*data, staging.mapped);
    EXPECT_EQ(testsupport::firstDifference({*data, fl::kFrameBufferSize}, expected, 64, 16), "");

    // The sender writes headers into the gaps of the mapping.
    std::memset(*data, 0x11, fl::kPacketHeaderSize);
    ASSERT_TRUE(splitter->unmap(staging));
    EXPECT_EQ(staging.mapped, nullptr);
    log.clear();
    EXPECT_EQ(splitter->mappedData(staging).error(), logg::internalError());
    EXPECT_TRUE(log.contains("buffer is not mapped"));
    EXPECT_TRUE(splitter->unmap(staging));  // twice is harmless

    // The next frame overwrites the staging copy, gaps included.
    const auto next = shaderOutput(64, 16, true);
    // The upside-down flag reverses the mirror's row order, so a stale copy of the first frame
    // would differ from the second.
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 16, 0, 1, staging));
    EXPECT_EQ(testsupport::firstDifference({staging.mapped, fl::kFrameBufferSize}, next, 64, 16), "");
}

TEST_F(D3DSplitterCycle, ExecuteUnmapsAStillMappedBufferFirst) {
    shaderOutput(64, 16, false);
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 16, 0, 0, staging));
    const auto second = shaderOutput(64, 8, true);
    // The slot is still mapped from the previous execute. The new 64 by 8 frame must still be
    // copied in and mapped again.
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 8, 0, 1, staging));
    ASSERT_NE(staging.mapped, nullptr);
    EXPECT_EQ(testsupport::firstDifference({staging.mapped, fl::kFrameBufferSize}, second, 64, 8), "");
}

// Two slots mapped at the same time must each hold their own frame. Packing into one must not
// reach the other's copy.
TEST_F(D3DSplitterCycle, EachSlotHasItsOwnCopy) {
    D3DTextureSplitter::StagingBuffer other;
    ASSERT_TRUE(splitter->createStagingBuffer(other));
    const auto first = shaderOutput(64, 16, false);
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 16, 0, 0, staging));
    const auto second = shaderOutput(64, 16, true);
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 16, 0, 1, other));
    EXPECT_EQ(testsupport::firstDifference({staging.mapped, fl::kFrameBufferSize}, first, 64, 16), "");
    EXPECT_EQ(testsupport::firstDifference({other.mapped, fl::kFrameBufferSize}, second, 64, 16), "");
    ASSERT_TRUE(splitter->unmap(other));
}

// The extra AddRef keeps the old buffer alive across createStagingBuffer. Its final Release
// returning 0 then shows the slot dropped its own reference, and the remade slot starts unmapped.
TEST_F(D3DSplitterCycle, RemakingAStagingBufferReplacesTheOldOne) {
    shaderOutput(64, 16, false);
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 16, 0, 0, staging));
    ID3D11Buffer* old = staging.buffer.get();
    old->AddRef();
    ASSERT_TRUE(splitter->createStagingBuffer(staging));
    EXPECT_NE(staging.buffer.get(), old);
    EXPECT_EQ(staging.mapped, nullptr);
    EXPECT_EQ(old->Release(), 0u);  // ours was the last reference
}

// Every refused frame must return invalid_argument and leave the slot unmapped. Only the
// normalised-texture case writes a log line.
TEST_F(D3DSplitterCycle, RefusedFramesLeaveTheSlotAsItWas) {
    struct Case {
        const char* what;
        bool nullLeft, nullRight;
        std::uint16_t width, height;
        bool unormLeft;
        const char* line;  // expected log line, or null for none
    } cases[] = {
        {"null left texture", true, false, 64, 16, false, nullptr},
        {"null right texture", false, true, 64, 16, false, nullptr},
        {"wider than the glasses", false, false, 1224, 16, false, nullptr},
        {"taller than a packet", false, false, 64, 769, false, nullptr},
        {"width not a whole number of words", false, false, 62, 16, false, nullptr},
        {"normalised eye texture", false, false, 64, 16, true, "error creating left input texture SRV"},
    };
    // A UNORM texture with the same image as the left eye, so its format is the only reason it is
    // refused.
    auto unorm = texture(DXGI_FORMAT_R8G8B8A8_UNORM, &leftImage);
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        const std::uint64_t l = c.nullLeft ? 0 : c.unormLeft ? handle(unorm) : handle(left);
        const std::uint64_t r = c.nullRight ? 0 : handle(right);
        EXPECT_EQ(splitter->execute(l, r, c.width, c.height, 0, 0, staging).error(), std::errc::invalid_argument)
            << c.what;
        EXPECT_EQ(staging.mapped, nullptr) << c.what;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.what;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.what;
        }
    }
}

// An engine that keeps track of its own bindings takes them as still in place
// after the render event that packed the frame: packing puts back what it found
// in every slot it uses, touches no other, and keeps no reference on any of them.
TEST_F(D3DSplitterCycle, TheEnginesComputeBindingsAreRestored) {
    // The engine's state: a compute shader object of its own, three views and an unordered-access
    // view over small raw buffers, and a constant buffer, all bound in the slots packing uses.
    auto engineShader = compileSplitterShader(device.get());
    ASSERT_TRUE(engineShader);
    auto inputs = createRawBuffer(device.get(), 256, nullptr);
    auto outputs = createRawBuffer(device.get(), 256, nullptr);
    ASSERT_TRUE(inputs && outputs);
    ComRef<ID3D11ShaderResourceView> views[3];
    for (auto& view : views) {
        auto made = createBufferSrv(device.get(), inputs->get());
        ASSERT_TRUE(made);
        view = std::move(*made);
    }
    auto output = createBufferUav(device.get(), outputs->get());
    ASSERT_TRUE(output);
    D3D11_BUFFER_DESC constantsDesc{};
    constantsDesc.ByteWidth = 16;
    constantsDesc.Usage = D3D11_USAGE_DEFAULT;
    constantsDesc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    ComRef<ID3D11Buffer> constants;
    ASSERT_TRUE(SUCCEEDED(device->CreateBuffer(&constantsDesc, nullptr, constants.put())));

    context->CSSetShader(engineShader->get(), nullptr, 0);
    ID3D11ShaderResourceView* bound[3] = {views[0].get(), views[1].get(), views[2].get()};
    context->CSSetShaderResources(0, 3, bound);
    ID3D11UnorderedAccessView* boundOutput = output->get();
    context->CSSetUnorderedAccessViews(0, 1, &boundOutput, nullptr);
    ID3D11Buffer* boundConstants = constants.get();
    context->CSSetConstantBuffers(0, 1, &boundConstants);
    IUnknown* objects[] = {engineShader->get(), bound[0], bound[1], bound[2], boundOutput, boundConstants};
    ULONG before[std::size(objects)];
    // Counts are read after binding, so the context's own references are part of the baseline they
    // are compared with later.
    for (std::size_t i = 0; i < std::size(objects); ++i) before[i] = referenceCount(objects[i]);

    shaderOutput(64, 16, false);
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 16, 0, 0, staging));
    {
        const ContextBindings after = ContextBindings::read(context.get());
        EXPECT_EQ(after.shader.get(), engineShader->get());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(after.views[i].get(), bound[i]) << "shader-resource slot " << i;
        EXPECT_EQ(after.output.get(), boundOutput);
        EXPECT_EQ(after.constants.get(), boundConstants);
    }
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        EXPECT_EQ(referenceCount(objects[i]), before[i]) << "object " << i;
    }
}

// A count back at its starting value shows that execute released every view and reference it took
// on the texture.
TEST_F(D3DSplitterCycle, ExecuteKeepsNoReferenceToTheTextures) {
    const ULONG before = referenceCount(left.get());
    shaderOutput(64, 16, false);
    ASSERT_TRUE(splitter->execute(handle(left), handle(right), 64, 16, 0, 0, staging));
    EXPECT_EQ(referenceCount(left.get()), before);
}

// The shader itself on the GPU: byte for byte the reference packing, every byte
// outside the frame's rows (the gaps, and the rest of the planes for a small
// frame) left as it was. Rows are flipped against the frame's height, not the
// texture's.
class D3DSplitterShader : public D3DSplitter {
protected:
    // A complete splitter running the real shader. Each case starts from the sentinel output
    // buffer, and after execute the mapped copy is compared with the CPU reference packing.
    void expectPackedFramesEqualTheReference() {
        auto splitter = D3DTextureSplitter::create(ComRef<ID3D11Device>::retain(device.get()));
        ASSERT_TRUE(splitter);
        D3DTextureSplitter::StagingBuffer staging;
        ASSERT_TRUE(splitter->createStagingBuffer(staging));
        const auto leftImage = testsupport::patternImage(1216, 768, 3);
        const auto rightImage = testsupport::patternImage(1216, 768, 4);
        // The full-size frames cover the whole buffer. The 64 by 16 frames, cut from 1216 by 768
        // textures, check that only the frame's quads and rows are packed, flipped against 16
        // rather than 768.
        struct Case {
            std::uint16_t width, height;
            bool upsideDown;
            DXGI_FORMAT format;
        } cases[] = {
            {1216, 768, false, DXGI_FORMAT_R8G8B8A8_TYPELESS},
            {1216, 768, true, DXGI_FORMAT_R8G8B8A8_TYPELESS},
            {64, 16, false, DXGI_FORMAT_R8G8B8A8_UINT},
            {64, 16, true, DXGI_FORMAT_R8G8B8A8_UINT},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.upsideDown ? " upside down" : ""));
            auto l = texture(c.format, &leftImage);
            auto r = texture(c.format, &rightImage);
            auto expected = testsupport::sentinelFrameBuffer();
            // The same sentinel goes into the GPU output buffer and into `expected`. Bytes the
            // shader must not touch then compare equal only if it left them alone.
            context->UpdateSubresource(splitter->outputBuffer(), 0, nullptr, expected.data(), 0, 0);
            ASSERT_TRUE(splitter->execute(reinterpret_cast<std::uint64_t>(l.get()),
                                          reinterpret_cast<std::uint64_t>(r.get()), c.width, c.height, 0,
                                          c.upsideDown, staging));
            // The first H rows of each texture, so that the reference flips against H too.
            auto frameRows = [&](const testsupport::RgbaImage& image) {
                auto view = image.view();
                view.height = c.height;
                return view;
            };
            // packFrame writes into the sentinel copy the bytes the shader should have written.
            ASSERT_TRUE(fl::packFrame(frameRows(leftImage), frameRows(rightImage), c.width, c.height,
                                      c.upsideDown, expected));
            EXPECT_EQ(
                testsupport::firstDifference({staging.mapped, fl::kFrameBufferSize}, expected, c.width, c.height),
                "");
            // Unmapped so that the next case maps a fresh copy of its own.
            ASSERT_TRUE(splitter->unmap(staging));
        }
    }
};

TEST_F(D3DSplitterShader, PackedFrameEqualsTheReference) { expectPackedFramesEqualTheReference(); }

// An engine's render event may come while its last camera's target, an eye
// texture, is still bound for output. A shader reads nothing from a resource
// bound for output, so both eyes must be packed whole all the same, and the
// engine must find its targets bound as it left them.
TEST_F(D3DSplitterShader, AnEyeTextureStillBoundAsTheRenderTargetIsPackedWhole) {
    auto splitter = D3DTextureSplitter::create(ComRef<ID3D11Device>::retain(device.get()));
    ASSERT_TRUE(splitter);
    D3DTextureSplitter::StagingBuffer staging;
    ASSERT_TRUE(splitter->createStagingBuffer(staging));
    const std::uint16_t w = 64, h = 16;
    const auto leftImage = testsupport::patternImage(w, h, 5);
    const auto rightImage = testsupport::patternImage(w, h, 6);
    // The eye textures can be bound both for reading and as render targets, as an engine's camera
    // targets would be.
    const UINT bindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    const ComRef<ID3D11Texture2D> eyes[2] = {
        testsupport::uploadTexture(device.get(), leftImage, DXGI_FORMAT_R8G8B8A8_TYPELESS, bindFlags),
        testsupport::uploadTexture(device.get(), rightImage, DXGI_FORMAT_R8G8B8A8_TYPELESS, bindFlags)};
    ASSERT_TRUE(eyes[0] && eyes[1]);
    const D3D11_TEXTURE2D_DESC depthDesc =
        testsupport::textureDesc(w, h, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    ComRef<ID3D11Texture2D> depthTexture;
    ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&depthDesc, nullptr, depthTexture.put())));
    ComRef<ID3D11DepthStencilView> depth;
    ASSERT_TRUE(SUCCEEDED(device->CreateDepthStencilView(depthTexture.get(), nullptr, depth.put())));
    auto expected = testsupport::sentinelFrameBuffer();
    // The expected packing is the same whichever eye is bound, so it is computed once.
    ASSERT_TRUE(fl::packFrame(leftImage.view(), rightImage.view(), w, h, false, expected));

    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye == 0 ? "left eye bound" : "right eye bound");
        D3D11_RENDER_TARGET_VIEW_DESC targetDesc{};
        // A UINT render-target view over the typeless texture, the same reading the splitter's
        // view uses.
        targetDesc.Format = DXGI_FORMAT_R8G8B8A8_UINT;
        targetDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        ComRef<ID3D11RenderTargetView> target;
        ASSERT_TRUE(SUCCEEDED(device->CreateRenderTargetView(eyes[eye].get(), &targetDesc, target.put())));
        ID3D11RenderTargetView* bound = target.get();
        // A depth view is bound alongside the target, so the check below also covers the depth
        // slot being restored.
        context->OMSetRenderTargets(1, &bound, depth.get());

        auto sentinel = testsupport::sentinelFrameBuffer();
        context->UpdateSubresource(splitter->outputBuffer(), 0, nullptr, sentinel.data(), 0, 0);
        ASSERT_TRUE(splitter->execute(reinterpret_cast<std::uint64_t>(eyes[0].get()),
                                      reinterpret_cast<std::uint64_t>(eyes[1].get()), w, h, 0, 0, staging));
        EXPECT_EQ(testsupport::firstDifference({staging.mapped, fl::kFrameBufferSize}, expected, w, h), "");
        ASSERT_TRUE(splitter->unmap(staging));

        const ContextBindings after = ContextBindings::read(context.get());
        // Only slot 0 was bound. Every other target slot must still be empty, and the depth view
        // must be the one bound before.
        EXPECT_EQ(after.targets[0].get(), target.get());
        for (UINT i = 1; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
            EXPECT_EQ(after.targets[i].get(), nullptr) << "render target " << i;
        }
        EXPECT_EQ(after.depth.get(), depth.get());
    }
}

// The cs_4_0 byte code, on a feature level 10_0 device.
TEST_F(D3DSplitterShader, PackedFrameEqualsTheReferenceAtFeatureLevel10) {
    // The case's device and level are replaced by the suite's 10_0 device. TearDown then clears
    // that device's context, because `context` is taken from it next.
    device = ComRef<ID3D11Device>::retain(lowDevice(&level));
    ASSERT_TRUE(device);
    // Confirms the splitter will compile for cs_4_0 on this device, so the comparison runs that
    // byte code.
    ASSERT_STREQ(splitterShaderProfile(level), "cs_4_0");
    device->GetImmediateContext(context.put());
    expectPackedFramesEqualTheReference();
}

}  // namespace
