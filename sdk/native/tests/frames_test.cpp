// Frames through the flat API against the stand-in service and the simulated
// glasses: an application's OpenGL context (a GLFW window under the test run's X
// server) connects and sends eye textures, whose three plane packets must carry
// the reference packing and, in the blue one, the eye poses, also when it
// connected on a thread that has ended; once the glasses are released, the
// application must be able to shut GLFW down and start it again. A Direct3D 11
// device connects and reaches the splitter. With either, glasses that stop
// taking data must not keep a submission waiting once they are released or the
// library is shut down.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hmd/client/d3d/windows/com_ref.h"
#include "hmd/client/gl/tests/gl_test_context.h"
#include "hmd/client/tests/simulated_link.h"
#include "sdk/native/tests/api_fixture.h"
#include "sdk/native/tests/frame_record.h"
#include "testsupport/frame_images.h"
#include "testsupport/gl_names.h"
#include "testsupport/gl_texture.h"
#include "testsupport/log_capture.h"
#include "testsupport/windows/d3d_texture.h"
#include "testsupport/windows/no_staging_device.h"
#include "testsupport/windows/xinput_pin.h"
#include "testsupport/worker_thread.h"
#include "utils/gl/objects.h"

namespace {

using namespace native_test;
using hmd::client::d3d::ComRef;
using hmd::client::testing::expectFrameArrives;
using hmd::client::testing::HeldWritesWatchdog;
using testsupport::uploadTexture;

constexpr std::uint16_t kWidth = 1216;
constexpr std::uint16_t kHeight = 768;

// A frame of the full size with a part of each texture shown and distinct eye
// poses (rotations w, x, y, z).
Q7_FrameInfo frameOf(std::uint64_t left, std::uint64_t right, bool upsideDown = false) {
    Q7_FrameInfo frame = vantrel::tests::wholeFrame(left, right);
    frame.isUpsideDown = upsideDown;
    frame.rectX = 0.125f;
    frame.rectY = 0.25f;
    frame.rectWidth = 0.5f;
    frame.rectHeight = 0.625f;
    const float leftRotation[4] = {0.5f, 0.1f, 0.7f, 0.5f};
    const float rightRotation[4] = {0.5f, 0.5f, -0.5f, 0.5f};
    const float leftPosition[3] = {-0.03f, 0.01f, 0.02f};
    const float rightPosition[3] = {0.03f, 0.01f, 0.02f};
    std::memcpy(frame.leftRotation, leftRotation, sizeof leftRotation);
    std::memcpy(frame.rightRotation, rightRotation, sizeof rightRotation);
    std::memcpy(frame.leftPosition, leftPosition, sizeof leftPosition);
    std::memcpy(frame.rightPosition, rightPosition, sizeof rightPosition);
    return frame;
}

float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    float f = 0;
    std::memcpy(&f, bytes.data() + offset, 4);
    return f;
}

// The blue packet's two eye blocks: the frame's rectangle, each rotation as the
// glasses take it (turned half way about x, written w first: -x, w, -z, y of the
// frame's quaternion) and each position.
void expectEyeBlocks(const std::vector<std::uint8_t>& blue, const Q7_FrameInfo& frame) {
    const auto eye = [&](std::size_t at, const float (&r)[4], const float (&p)[3], const char* which) {
        SCOPED_TRACE(which);
        EXPECT_EQ(floatAt(blue, at), frame.rectX);
        EXPECT_EQ(floatAt(blue, at + 4), frame.rectY);
        EXPECT_EQ(floatAt(blue, at + 8), frame.rectWidth);
        EXPECT_EQ(floatAt(blue, at + 12), frame.rectHeight);
        const float w = r[0], x = r[1], y = r[2], z = r[3];
        EXPECT_EQ(floatAt(blue, at + 16), -x);
        EXPECT_EQ(floatAt(blue, at + 20), w);
        EXPECT_EQ(floatAt(blue, at + 24), -z);
        EXPECT_EQ(floatAt(blue, at + 28), y);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(floatAt(blue, at + 32 + 4 * i), p[i]);
    };
    ASSERT_EQ(blue[2], 4);
    EXPECT_EQ(blue[1] & 1, 1) << "the blue packet carries the poses";
    eye(24, frame.leftRotation, frame.leftPosition, "left eye");
    eye(68, frame.rightRotation, frame.rightPosition, "right eye");
}

// Glasses that stop taking data but stay plugged in hold the sender thread in
// its write; two more frames fill the other slots and the fourth submission
// waits for the first one's. `end` (a release, a shut-down) runs on another
// thread meanwhile: the waiting submission, on this thread (where the OpenGL
// packing needs the application's context), must fail at once with the warning
// and 12, and the glasses' threads must be gone once it has let go of them.
// Should it still wait after 10 s, the glasses take data again: a stop that does
// not reach the waiting submission fails the test rather than hanging it.
void expectEndingFreesAWaitingSubmission(const standins::SimulatedGlasses& glasses, Q7_Hmd hmd,
                                         const Q7_FrameInfo& frame, const std::function<void()>& end,
                                         int threadsBefore) {
    using Clock = std::chrono::steady_clock;
    // Small frames pack in a few milliseconds, far inside the held write's
    // one-second bound, after which the glasses would count as lost.
    Q7_FrameInfo small = frame;
    small.width = 64;
    small.height = 16;
    simglasses_holdWrites(glasses.id(), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q7_hmdSendFrame(hmd, &small), Q7_SUCCESS) << "frame " << i;
    ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 5000));

    testsupport::LogCapture log;
    HeldWritesWatchdog watchdog(glasses, 10s);
    Clock::time_point endedAt;
    std::thread ender([&] {
        // Nothing tells from outside when the fourth submission has reached
        // its wait for a slot; it needs microseconds of this time.
        std::this_thread::sleep_for(100ms);
        endedAt = Clock::now();
        end();
    });
    const Q7_Result result = q7_hmdSendFrame(hmd, &small);
    const Clock::time_point returnedAt = Clock::now();
    watchdog.done();
    ender.join();
    simglasses_holdWrites(glasses.id(), 0);

    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - endedAt);
    EXPECT_LT(waited, 1s) << "the waiting submission returned " << waited.count() << " ms after the end";
    EXPECT_EQ(result, Q7_ERROR_SPLITTER_UNAVAILABLE);
    bool warned = false;
    for (const auto& line : log.lines()) {
        warned |= line.level == 2 && line.text.rfind("Failed to send frame : ", 0) == 0;
    }
    EXPECT_TRUE(warned) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(glasses.stats().pendingWrites, 0u) << "the held write was not aborted";
    EXPECT_EQ(glasses.stats().openInterfaces, 0u) << "the glasses outlived the last reference";
    EXPECT_TRUE(testsupport::waitFor([&] { return threadCount() <= threadsBefore; }, 2s, 10ms))
        << threadCount() << " threads, " << threadsBefore << " before the glasses were connected";
}

class GlFrames : public testsupport::GlTest, protected ApiRig {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        start(Q7_GRAPHICS_API_GL);
        simglasses_setWriteRecordLimit(glasses.id(), 64);
    }
    void TearDown() override {
        if (service) stop();  // drops the sender while the application's context lives
        GlTest::TearDown();
    }
};

TEST_F(GlFrames, ANullContextFailsAndTheLockItMadeIsKeptForTheRetry) {
    service->model().setLockStatus(13);
    Q7_Hmd hmd = 0;
    ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
    service->model().setLockStatus(0);
    EXPECT_EQ(q7_hmdConnect(hmd, nullptr), Q7_ERROR_INVALID_GRAPHICS_CONTEXT);
    EXPECT_EQ(received(kLock), 2u);
    EXPECT_EQ(glasses.stats().openInterfaces, 1u);
    EXPECT_EQ(q7_hmdCheckConnection(hmd), Q7_ERROR_NOT_CONNECTED);

    EXPECT_EQ(q7_hmdConnect(hmd, appWindow()), Q7_SUCCESS);
    EXPECT_EQ(received(kLock), 2u) << "the retry locked again";
    EXPECT_EQ(glasses.stats().openInterfaces, 1u);
}

TEST_F(GlFrames, FramesReachTheGlassesAsTheReferenceLaysThemOut) {
    const Q7_Hmd hmd = connected(appWindow());
    const testsupport::RgbaImage images[3] = {testsupport::patternImage(kWidth, kHeight, 51),
                                              testsupport::patternImage(kWidth, kHeight, 52),
                                              testsupport::patternImage(kWidth, kHeight, 53)};
    const gl::Texture textures[3] = {uploadTexture(images[0]), uploadTexture(images[1]), uploadTexture(images[2])};

    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const bool upsideDown = n == 1;
        const Q7_FrameInfo frame = frameOf(textures[n].get(), textures[n + 1].get(), upsideDown);
        expectFrameArrives(
            glasses, [&] { return q7_hmdSendFrame(hmd, &frame) == Q7_SUCCESS; }, images[n], images[n + 1], kWidth,
            kHeight, upsideDown);
        const auto writes = glasses.writes();
        ASSERT_EQ(writes.size(), 3u);
        expectEyeBlocks(writes[2], frame);
    }
}

TEST_F(GlFrames, AFrameTheGlassesWouldRefuseIsRefusedWhole) {
    const Q7_Hmd hmd = connected(appWindow());
    const auto image = testsupport::patternImage(kWidth, kHeight, 61);
    const gl::Texture texture = uploadTexture(image);
    struct Case {
        const char* name;
        void (*spoil)(Q7_FrameInfo&);
    };
    const Case cases[] = {
        {"too wide", [](Q7_FrameInfo& f) { f.width = kWidth + 4; }},
        {"0 x 0", [](Q7_FrameInfo& f) { f.width = 0; f.height = 0; }},
        {"64 x 0", [](Q7_FrameInfo& f) { f.width = 64; f.height = 0; }},
        {"0 x 16", [](Q7_FrameInfo& f) { f.width = 0; f.height = 16; }},
        {"empty rectangle", [](Q7_FrameInfo& f) { f.rectWidth = 0; }},
        {"rotation not a unit quaternion", [](Q7_FrameInfo& f) { f.leftRotation[0] = 2; }},
        {"rotation with a NaN", [](Q7_FrameInfo& f) { f.rightRotation[0] = NAN; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        Q7_FrameInfo frame = frameOf(texture.get(), texture.get());
        c.spoil(frame);
        const auto before = glasses.stats().writes;
        EXPECT_EQ(q7_hmdSendFrame(hmd, &frame), Q7_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(log.contains("frame refused")) << ::testing::PrintToString(log.texts());
        EXPECT_FALSE(log.contains("Failed to send frame"));
        EXPECT_EQ(glasses.stats().writes, before);
    }
    // Nothing was queued: the next frame is the next three packets.
    const Q7_FrameInfo frame = frameOf(texture.get(), texture.get());
    expectFrameArrives(
        glasses, [&] { return q7_hmdSendFrame(hmd, &frame) == Q7_SUCCESS; }, image, image, kWidth, kHeight, false);
}

TEST_F(GlFrames, ReleasingGlassesThatStopTakingDataEndsAWaitingSubmission) {
    const int threads = threadCount();
    const Q7_Hmd hmd = connected(appWindow());
    const gl::Texture texture = uploadTexture(testsupport::patternImage(kWidth, kHeight, 63));
    expectEndingFreesAWaitingSubmission(glasses, hmd, frameOf(texture.get(), texture.get()),
                                        [hmd] { q7_hmdRelease(hmd); }, threads);
}

// An application that connects on a loader thread, which ends as soon as the
// connect has returned unless it is one that lives on, and sends and releases
// on its render thread (this one). The application's context is current on the
// loader for the connect, and here before and after.
class GlFramesOfALoader : public GlFrames {
protected:
    Q7_Result connectOnALoader(Q7_Hmd hmd, GLFWwindow* app, testsupport::WorkerThread* loaderThatLivesOn = nullptr) {
        glfwMakeContextCurrent(nullptr);
        Q7_Result result = Q7_ERROR_INTERNAL;
        const std::function<void()> connect = [&] {
            glfwMakeContextCurrent(app);
            result = q7_hmdConnect(hmd, app);
            glfwMakeContextCurrent(nullptr);
        };
        if (loaderThatLivesOn) {
            loaderThatLivesOn->run(connect);
        } else {
            std::thread(connect).join();
        }
        glfwMakeContextCurrent(app);
        return result;
    }
    Q7_Result connectOnALoader(Q7_Hmd hmd) { return connectOnALoader(hmd, appWindow()); }
};

TEST_F(GlFramesOfALoader, EveryFrameTakenAfterTheLoaderHasEndedReachesTheGlasses) {
    const testsupport::RgbaImage images[2] = {testsupport::patternImage(kWidth, kHeight, 81),
                                              testsupport::patternImage(kWidth, kHeight, 82)};
    const gl::Texture textures[2] = {uploadTexture(images[0]), uploadTexture(images[1])};
    const Q7_FrameInfo frame = frameOf(textures[0].get(), textures[1].get());
    for (int connect = 0; connect < 3; ++connect) {
        SCOPED_TRACE(connect);
        Q7_Hmd hmd = 0;
        ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
        ASSERT_EQ(connectOnALoader(hmd), Q7_SUCCESS);
        for (int n = 0; n < 2; ++n) {
            expectFrameArrives(
                glasses, [&] { return q7_hmdSendFrame(hmd, &frame) == Q7_SUCCESS; }, images[0], images[1], kWidth,
                kHeight, false);
        }
        q7_hmdRelease(hmd);
    }
}

// Each connect makes three frame packet buffers and a packing program in the
// application's share group; its release must delete them all, though the
// context they were made for cannot be made current here.
TEST_F(GlFramesOfALoader, ReleasedGlassesLeaveNoGlObjectBehind) {
    const auto image = testsupport::patternImage(kWidth, kHeight, 83);
    const gl::Texture texture = uploadTexture(image);
    const Q7_FrameInfo frame = frameOf(texture.get(), texture.get());
    const auto buffers = [] { return testsupport::liveGlNames([](GLuint name) { return glIsBuffer(name); }); };
    const auto programs = [] { return testsupport::liveGlNames([](GLuint name) { return glIsProgram(name); }); };
    const int buffersBefore = buffers(), programsBefore = programs();
    testsupport::LogCapture log;
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        Q7_Hmd hmd = 0;
        ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
        ASSERT_EQ(connectOnALoader(hmd), Q7_SUCCESS);
        expectFrameArrives(
            glasses, [&] { return q7_hmdSendFrame(hmd, &frame) == Q7_SUCCESS; }, image, image, kWidth, kHeight,
            false);
        q7_hmdRelease(hmd);
        EXPECT_EQ(buffers(), buffersBefore);
        EXPECT_EQ(programs(), programsBefore);
    }
    EXPECT_FALSE(log.contains("left undeleted")) << ::testing::PrintToString(log.texts());
}

// Glasses connected on a loader thread and released on another (or the library
// shut down there), then the application shuts GLFW down and starts it again, as
// it may once it has let go of the glasses: no hidden window may be left to keep
// GLFW from starting, whether the loader lives on or has ended. The
// application's new windows, and glasses connected again with its new context,
// must work.
TEST_F(GlFramesOfALoader, GlfwStartsAgainOnceTheGlassesAreReleased) {
    struct Case {
        const char* name;
        bool loaderLivesOn;
        bool shutDown;
    };
    const Case cases[] = {
        {"connected on a loader that lives on, released elsewhere", true, false},
        {"connected on a loader that has ended, released elsewhere", false, false},
        {"connected on a loader that lives on, the library shut down elsewhere", true, true},
    };
    testsupport::keepXInputLoaded();
    GLFWwindow* app = appWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testsupport::WorkerThread> loader;
        if (c.loaderLivesOn) loader.emplace();
        Q7_Hmd hmd = 0;
        ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
        ASSERT_EQ(connectOnALoader(hmd, app, loader ? &*loader : nullptr), Q7_SUCCESS);
        std::thread([&] {
            if (c.shutDown) {
                EXPECT_EQ(q7_shutdown(), Q7_SUCCESS);
            } else {
                q7_hmdRelease(hmd);
            }
        }).join();

        glfwMakeContextCurrent(nullptr);
        if (mApp) {
            mApp.reset();
        } else {
            glfwDestroyWindow(app);
        }
        glfwTerminate();
        ASSERT_EQ(glfwInit(), GLFW_TRUE) << "GLFW did not start again: " << testsupport::lastGlfwError();
        GLFWwindow* other = glfwCreateWindow(16, 16, "another window", nullptr, nullptr);
        EXPECT_NE(other, nullptr);
        glfwDestroyWindow(other);
        app = testsupport::makeApplicationGlWindow();
        ASSERT_NE(app, nullptr);

        if (c.shutDown) {
            service.reset();
            ASSERT_NO_FATAL_FAILURE(start(Q7_GRAPHICS_API_GL));
            simglasses_setWriteRecordLimit(glasses.id(), 64);
        }
        const testsupport::RgbaImage images[2] = {testsupport::patternImage(kWidth, kHeight, 84),
                                                  testsupport::patternImage(kWidth, kHeight, 85)};
        const gl::Texture textures[2] = {uploadTexture(images[0]), uploadTexture(images[1])};
        const Q7_FrameInfo frame = frameOf(textures[0].get(), textures[1].get());
        const Q7_Hmd again = connected(app);
        expectFrameArrives(
            glasses, [&] { return q7_hmdSendFrame(again, &frame) == Q7_SUCCESS; }, images[0], images[1], kWidth,
            kHeight, false);
        q7_hmdRelease(again);
    }
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(app);
}

// ---- Direct3D 11 ----------------------------------------------------------

class D3DFrames : public ::testing::Test, protected ApiRig {
protected:
    void SetUp() override {
        device = testsupport::createDevice(&context);
        ASSERT_TRUE(device) << "no Direct3D 11 device";
        start(Q7_GRAPHICS_API_D3D11);
        simglasses_setWriteRecordLimit(glasses.id(), 64);
    }
    void TearDown() override {
        if (service) stop();
    }
    ULONG references() {
        device->AddRef();
        return device->Release();
    }
    ComRef<ID3D11Texture2D> texture(const testsupport::RgbaImage& image, DXGI_FORMAT format) {
        ComRef<ID3D11Texture2D> out = testsupport::uploadTexture(device.get(), image, format);
        EXPECT_TRUE(out);
        return out;
    }

    ComRef<ID3D11Device> device;
    ComRef<ID3D11DeviceContext> context;
};

// A device that cannot make the sender's staging buffers: the splitter is made
// but not the sender, and the failed connect gives back every reference it took.
TEST_F(D3DFrames, ADeviceWithoutStagingBuffersFailsTheSender) {
    const auto refusing = testsupport::NoStagingDevice::wrap(ComRef<ID3D11Device>::retain(device.get()));
    const auto references = [&] {
        refusing->AddRef();
        return refusing->Release();
    };
    Q7_Hmd hmd = 0;
    ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
    const ULONG before = references();
    testsupport::LogCapture log;
    EXPECT_EQ(q7_hmdConnect(hmd, refusing.get()), Q7_ERROR_FRAME_SENDER_INIT_FAILED);
    EXPECT_TRUE(log.contains("] error initializing packet buffer: ")) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(references(), before) << "a failed connect kept a reference on the device";
    EXPECT_EQ(q7_hmdCheckConnection(hmd), Q7_ERROR_NOT_CONNECTED);
    EXPECT_EQ(q7_hmdConnect(hmd, device.get()), Q7_SUCCESS) << "the same reservation, with a device that can";
    EXPECT_EQ(received(kLock), 1u);
}

TEST_F(D3DFrames, TheDeviceReachesTheSplitter) {
    // Made first: each texture holds a reference on its device too.
    const auto left = testsupport::patternImage(kWidth, kHeight, 71);
    const auto right = testsupport::patternImage(kWidth, kHeight, 72);
    const auto leftTexture = texture(left, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    const auto rightTexture = texture(right, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    const auto unorm = texture(left, DXGI_FORMAT_R8G8B8A8_UNORM);

    Q7_Hmd hmd = 0;
    ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
    EXPECT_EQ(q7_hmdConnect(hmd, nullptr), Q7_ERROR_INVALID_GRAPHICS_CONTEXT);

    const ULONG before = references();
    ASSERT_EQ(q7_hmdConnect(hmd, device.get()), Q7_SUCCESS);
    EXPECT_GT(references(), before);

    const Q7_FrameInfo frame = frameOf(reinterpret_cast<std::uint64_t>(leftTexture.get()),
                                       reinterpret_cast<std::uint64_t>(rightTexture.get()));
    expectFrameArrives(
        glasses, [&] { return q7_hmdSendFrame(hmd, &frame) == Q7_SUCCESS; }, left, right, kWidth, kHeight, false);
    expectEyeBlocks(glasses.writes()[2], frame);

    // A texture the splitter cannot read: the send is refused, with the warning.
    Q7_FrameInfo bad = frame;
    bad.leftTexture = reinterpret_cast<std::uint64_t>(unorm.get());
    testsupport::LogCapture log;
    EXPECT_EQ(q7_hmdSendFrame(hmd, &bad), Q7_ERROR_INVALID_ARGUMENT);
    bool warned = false;
    for (const auto& line : log.lines()) {
        warned |= line.level == 2 && line.text.rfind("Failed to send frame : ", 0) == 0;
    }
    EXPECT_TRUE(warned) << ::testing::PrintToString(log.texts());

    q7_hmdRelease(hmd);
    EXPECT_EQ(references(), before) << "the released glasses kept a reference on the device";
}

// Frames through the Direct3D path that the glasses or the splitter cannot take:
// sizes without pixels, eye textures that do not hold the frame in one array
// slice of one sample (the shader would read zeros, or part of what they hold)
// and eye textures no shader can read (not bound for shader resources, or
// staging). Each is refused whole as the caller's mistake and nothing reaches
// the glasses: the next frame is the next three packets.
TEST_F(D3DFrames, FramesAndEyeTexturesThatCannotBePackedAreRefusedWhole) {
    const auto image = testsupport::patternImage(kWidth, kHeight, 75);
    const auto whole = texture(image, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    const auto made = [&](UINT width, UINT height, UINT slices, UINT samples,
                          UINT bindFlags = D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE usage = D3D11_USAGE_DEFAULT) {
        D3D11_TEXTURE2D_DESC desc = testsupport::textureDesc(width, height, DXGI_FORMAT_R8G8B8A8_TYPELESS, bindFlags);
        desc.ArraySize = slices;
        desc.SampleDesc.Count = samples;
        desc.Usage = usage;
        if (usage == D3D11_USAGE_STAGING) desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
        ComRef<ID3D11Texture2D> out;
        EXPECT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, out.put())))
            << width << " x " << height << ", " << slices << " slices, " << samples << " samples, bind flags "
            << bindFlags << ", usage " << usage;
        return out;
    };
    struct Case {
        const char* name;
        ComRef<ID3D11Texture2D> left, right;
        std::uint16_t width, height;
        const char* line;
    };
    const auto handle = [](const ComRef<ID3D11Texture2D>& t) { return reinterpret_cast<std::uint64_t>(t.get()); };
    Case cases[] = {
        {"0 x 0", nullptr, nullptr, 0, 0, "frame refused"},
        {"64 x 0", nullptr, nullptr, 64, 0, "frame refused"},
        {"0 x 16", nullptr, nullptr, 0, 16, "frame refused"},
        {"left eye narrower", made(kWidth - 8, kHeight, 1, 1), nullptr, kWidth, kHeight, "left eye texture"},
        {"right eye shorter", nullptr, made(kWidth, kHeight - 1, 1, 1), kWidth, kHeight, "right eye texture"},
        {"left eye an array of two", made(kWidth, kHeight, 2, 1), nullptr, kWidth, kHeight, "left eye texture"},
        {"right eye multisampled", nullptr, made(kWidth, kHeight, 1, 4), kWidth, kHeight, "right eye texture"},
        {"left eye a render target only", made(kWidth, kHeight, 1, 1, D3D11_BIND_RENDER_TARGET), nullptr, kWidth,
         kHeight, "left eye texture"},
        {"right eye a staging texture", nullptr, made(kWidth, kHeight, 1, 1, 0, D3D11_USAGE_STAGING), kWidth, kHeight,
         "right eye texture"},
    };
    const Q7_Hmd hmd = connected(device.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Q7_FrameInfo frame = frameOf(handle(c.left ? c.left : whole), handle(c.right ? c.right : whole));
        frame.width = c.width;
        frame.height = c.height;
        testsupport::LogCapture log;
        const auto before = glasses.stats().writes;
        EXPECT_EQ(q7_hmdSendFrame(hmd, &frame), Q7_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.texts());
        EXPECT_EQ(glasses.stats().writes, before);
    }
    const Q7_FrameInfo frame = frameOf(handle(whole), handle(whole));
    expectFrameArrives(
        glasses, [&] { return q7_hmdSendFrame(hmd, &frame) == Q7_SUCCESS; }, image, image, kWidth, kHeight, false);
}

// The engine plug-in's case: its render thread waits in the submission, and its
// Shutdown event releases the glasses and shuts the library down.
TEST_F(D3DFrames, ReleaseOrShutDownEndsASubmissionTheGlassesDoNotTake) {
    const auto image = testsupport::patternImage(kWidth, kHeight, 73);
    const auto leftTexture = texture(image, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    const auto rightTexture = texture(image, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    const Q7_FrameInfo frame = frameOf(reinterpret_cast<std::uint64_t>(leftTexture.get()),
                                       reinterpret_cast<std::uint64_t>(rightTexture.get()));
    struct Case {
        const char* name;
        void (*end)(Q7_Hmd);
    };
    const Case cases[] = {
        {"release", [](Q7_Hmd hmd) { q7_hmdRelease(hmd); }},
        {"shut-down", [](Q7_Hmd) { EXPECT_EQ(q7_shutdown(), Q7_SUCCESS); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!service) start(Q7_GRAPHICS_API_D3D11);
        const int threads = threadCount();
        Q7_Hmd hmd = 0;
        ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
        const Q7_Result connected = q7_hmdConnect(hmd, device.get());
        if (connected == Q7_ERROR_TEXTURE_SPLITTER_INIT_FAILED) GTEST_SKIP() << "no packing shader here";
        ASSERT_EQ(connected, Q7_SUCCESS);
        expectEndingFreesAWaitingSubmission(glasses, hmd, frame, [&] { c.end(hmd); }, threads);
        stop();
    }
}

// Glasses that stay plugged in but stop taking data, and nobody to release them:
// the write they leave untaken for a second marks them lost, the submission that
// waits for a slot returns with "Device lost", and so does every later call.
TEST_F(D3DFrames, GlassesThatStopTakingDataAreLostAndTheBlockedSubmissionFails) {
    using Clock = std::chrono::steady_clock;
    const auto image = testsupport::patternImage(kWidth, kHeight, 74);
    const auto leftTexture = texture(image, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    const auto rightTexture = texture(image, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    const Q7_FrameInfo frame = frameOf(reinterpret_cast<std::uint64_t>(leftTexture.get()),
                                       reinterpret_cast<std::uint64_t>(rightTexture.get()));
    Q7_Hmd hmd = 0;
    ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
    const Q7_Result connected = q7_hmdConnect(hmd, device.get());
    if (connected == Q7_ERROR_TEXTURE_SPLITTER_INIT_FAILED) GTEST_SKIP() << "no packing shader here";
    ASSERT_EQ(connected, Q7_SUCCESS);

    simglasses_holdWrites(glasses.id(), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(q7_hmdSendFrame(hmd, &frame), Q7_SUCCESS) << "frame " << i;
    ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 5000));
    HeldWritesWatchdog watchdog(glasses, 10s);
    testsupport::LogCapture log;
    const auto start = Clock::now();
    const Q7_Result result = q7_hmdSendFrame(hmd, &frame);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    watchdog.done();
    simglasses_holdWrites(glasses.id(), 0);

    EXPECT_EQ(result, Q7_ERROR_DEVICE_LOST);
    EXPECT_LT(took, 2500ms) << "the submission waited " << took.count() << " ms for glasses that take nothing";
    EXPECT_TRUE(log.contains("glasses took no data for 1000 ms; marked lost")) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(q7_hmdCheckConnection(hmd), Q7_ERROR_DEVICE_LOST);
    Q7_HmdPose pose{};
    EXPECT_EQ(q7_hmdGetPose(hmd, &pose), Q7_ERROR_DEVICE_LOST);
    EXPECT_EQ(q7_hmdSendFrame(hmd, &frame), Q7_ERROR_DEVICE_LOST);
    EXPECT_EQ(glasses.stats().writes, 0u);
    EXPECT_EQ(glasses.stats().pendingWrites, 0u);
    q7_hmdRelease(hmd);
    EXPECT_EQ(glasses.stats().openInterfaces, 0u);
}

}  // namespace
