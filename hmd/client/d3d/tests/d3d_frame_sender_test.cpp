// The Direct3D frame sender end to end, against the simulated glasses: eye
// textures in, frame packets on the bulk OUT pipe. The whole path is the real
// one: the packing shader (compiled by the stand-in shader compiler), the copy
// and map, the headers, the writes, slot reuse with unmap.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <windows.h>

#include "hmd/client/d3d/windows/d3d_frame_sender.h"
#include "hmd/client/frame_layout.h"
#include "hmd/client/tests/simulated_link.h"
#include "testsupport/frame_images.h"
#include "testsupport/log_capture.h"
#include "testsupport/windows/d3d_texture.h"

namespace {

namespace fl = hmd::client::frame_layout;
using namespace hmd::client::d3d;

TEST(D3DFrameSender, FramesReachTheGlassesAsTheReferenceLaysThemOut) {
    standins::SimulatedGlasses glasses;
    ASSERT_TRUE(glasses.created());
    simglasses_setWriteRecordLimit(glasses.id(), 64);
    auto link = ::hmd::client::testing::openSimulatedHmd(glasses);
    ASSERT_TRUE(link);

    ComRef<ID3D11Device> device;
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        if (SUCCEEDED(D3D11CreateDevice(nullptr, type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, device.put(),
                                        nullptr, nullptr))) {
            break;
        }
    }
    ASSERT_TRUE(device) << "no Direct3D 11 device";

    auto splitter = D3DTextureSplitter::create(ComRef<ID3D11Device>::retain(device.get()));
    ASSERT_TRUE(splitter);

    auto made = hmd::client::D3DFrameSender::create(link, std::move(*splitter));
    ASSERT_TRUE(made);
    auto& sender = **made;

    const std::uint16_t w = 1216, h = 768;
    const testsupport::RgbaImage images[4] = {
        testsupport::patternImage(w, h, 31), testsupport::patternImage(w, h, 32),
        testsupport::patternImage(w, h, 33), testsupport::patternImage(w, h, 34)};
    ComRef<ID3D11Texture2D> textures[4];
    for (int i = 0; i < 4; ++i) {
        textures[i] = testsupport::uploadTexture(device.get(), images[i]);
        ASSERT_TRUE(textures[i]);
    }

    const float rotation[4] = {0, 0, 0, 1}, position[3] = {0, 0, 0};
    // Four frames: the fourth reuses the first slot's staging buffer.
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        const auto& left = images[frame % 4];
        const auto& right = images[(frame + 1) % 4];
        const bool upsideDown = frame % 2 == 1;
        ::hmd::client::testing::expectFrameArrives(
            glasses,
            [&] {
                return sender
                    .sendFrame(reinterpret_cast<std::uint64_t>(textures[frame % 4].get()),
                               reinterpret_cast<std::uint64_t>(textures[(frame + 1) % 4].get()), w, h, 0,
                               upsideDown, 0, 0, 1, 1, rotation, position, rotation, position)
                    .ok();
            },
            left, right, w, h, upsideDown);
    }
    // An eye texture the splitter cannot read as unsigned integers is refused, and
    // its slot packs the next frame.
    D3D11_TEXTURE2D_DESC desc{};
    textures[0]->GetDesc(&desc);
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    ComRef<ID3D11Texture2D> unorm;
    ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, unorm.put())));
    {
        testsupport::LogCapture log;
        EXPECT_EQ(sender
                      .sendFrame(reinterpret_cast<std::uint64_t>(unorm.get()),
                                 reinterpret_cast<std::uint64_t>(textures[1].get()), w, h, 0, 0, 0, 0, 1, 1,
                                 rotation, position, rotation, position)
                      .error(),
                  std::errc::invalid_argument);
        EXPECT_TRUE(log.contains("error creating left input texture SRV"));
        EXPECT_TRUE(log.contains("error executing texture splitter"));
    }
    ::hmd::client::testing::expectFrameArrives(
        glasses,
        [&] {
            return sender
                .sendFrame(reinterpret_cast<std::uint64_t>(textures[2].get()),
                           reinterpret_cast<std::uint64_t>(textures[3].get()), w, h, 0, 0, 0, 0, 1, 1, rotation,
                           position, rotation, position)
                .ok();
        },
        images[2], images[3], w, h, false);
}

}  // namespace
