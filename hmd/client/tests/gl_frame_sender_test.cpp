// The OpenGL frame sender end to end, against the simulated glasses: eye
// textures packed by the GL splitter's compute shader in the application's
// context, mapped and sent by the sender thread in the hidden context, and the
// bytes that reach the glasses compared with the reference packer.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "hmd/client/frame_layout.h"
#include "hmd/client/frame_sender_gl.h"
#include "hmd/client/gl/tests/gl_test_context.h"
#include "hmd/client/tests/simulated_link.h"
#include "testsupport/frame_images.h"
#include "testsupport/gl_texture.h"
#include "testsupport/log_capture.h"
#include "testsupport/windows/process_windows.h"
#include "utils/gl/objects.h"

namespace {

namespace fl = hmd::client::frame_layout;
using hmd::client::gl::GlfwContext;
using hmd::client::gl::GLTextureSplitter;
using testsupport::uploadTexture;

class GlFrameSender : public testsupport::GlTest {
protected:
    // The OpenGL sender as a connect makes it: a hidden context sharing the
    // application's objects, the splitter on it and the sender; null on failure.
    std::unique_ptr<hmd::client::FrameSenderBase> connect(std::shared_ptr<hmd::client::UsbHmdInterface> link) {
        auto hidden = GlfwContext::create(appWindow());
        if (!hidden) return nullptr;
        auto splitter = GLTextureSplitter::create(std::make_unique<GlfwContext>(std::move(hidden).value()), 16, 16);
        if (!splitter) return nullptr;
        auto made = hmd::client::GLFrameSender::create(std::move(link), std::move(splitter).value());
        return made ? std::move(made).value() : nullptr;
    }
};

TEST_F(GlFrameSender, FramesReachTheGlassesAsTheReferenceLaysThemOut) {
    standins::SimulatedGlasses glasses;
    ASSERT_TRUE(glasses.created());
    simglasses_setWriteRecordLimit(glasses.id(), 64);
    auto link = ::hmd::client::testing::openSimulatedHmd(glasses);
    ASSERT_TRUE(link);

    auto made = connect(link);
    ASSERT_TRUE(made);
    auto& sender = *made;

    const std::uint16_t w = 1216, h = 768;
    const testsupport::RgbaImage images[4] = {
        testsupport::patternImage(w, h, 41), testsupport::patternImage(w, h, 42),
        testsupport::patternImage(w, h, 43), testsupport::patternImage(w, h, 44)};
    gl::Texture textures[4] = {uploadTexture(images[0]), uploadTexture(images[1]), uploadTexture(images[2]),
                               uploadTexture(images[3])};

    const float rotation[4] = {0, 0, 0, 1}, position[3] = {0, 0, 0};
    // Four frames: the fourth reuses the first slot's buffer, unmapped first.
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        const int l = frame % 4, r = (frame + 1) % 4;
        const bool upsideDown = frame % 2 == 1;
        ::hmd::client::testing::expectFrameArrives(
            glasses,
            [&] {
                return sender
                    .sendFrame(textures[l].get(), textures[r].get(), w, h, 0, upsideDown, 0, 0, 1, 1, rotation,
                               position, rotation, position)
                    .ok();
            },
            images[l], images[r], w, h, upsideDown);
    }

    // Dropped on a thread with no context current: the sender thread deletes the
    // slot buffers, fences and program in the hidden context, without a GL error.
    testsupport::LogCapture log;
    std::thread([&] { made.reset(); }).join();
    EXPECT_EQ(log.lines().size(), 0u) << log.texts().front();
}

// Glasses connected on the application's thread and released on another, as an
// application may do: every sender's hidden window must go, not only its GL
// objects.
TEST_F(GlFrameSender, SendersReleasedOnAnotherThreadLeaveNoWindowBehind) {
    standins::SimulatedGlasses glasses;
    ASSERT_TRUE(glasses.created());
    auto link = ::hmd::client::testing::openSimulatedHmd(glasses);
    ASSERT_TRUE(link);
    testsupport::LogCapture log;
    // The first round settles whatever the window library makes once.
    {
        auto sender = connect(link);
        ASSERT_TRUE(sender);
        std::thread([&] { sender.reset(); }).join();
    }
    const int before = testsupport::processWindows();
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        auto sender = connect(link);
        ASSERT_TRUE(sender) << "round " << round;
        std::thread([&] { sender.reset(); }).join();
    }
    const int after = testsupport::processWindows();
    EXPECT_LE(after, before + 1) << "hidden windows left behind: " << after - before << " after " << kRounds
                                 << " releases";
    EXPECT_TRUE(log.lines().empty()) << log.texts().front();
}

// A call may still hold a sender after its glasses were released: the hidden
// window must go when the sender stops, not when it is dropped.
TEST_F(GlFrameSender, TheHiddenWindowGoesWhenTheSenderStops) {
    standins::SimulatedGlasses glasses;
    ASSERT_TRUE(glasses.created());
    auto link = ::hmd::client::testing::openSimulatedHmd(glasses);
    ASSERT_TRUE(link);
    const int before = testsupport::processWindows();
    auto sender = connect(link);
    ASSERT_TRUE(sender);
    EXPECT_GT(testsupport::processWindows(), before);
    std::thread([&] { sender->stop(); }).join();
    EXPECT_EQ(testsupport::processWindows(), before) << "the hidden window outlived the sender's stop";
}

}  // namespace
