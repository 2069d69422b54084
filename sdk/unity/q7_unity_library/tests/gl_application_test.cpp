// An OpenGL application of its own that uses VantrelUnity.dll for its flat API,
// as an application developer would: it links its own window library and GL
// loader, makes a GL 4.5 core window with them, loads the DLL with LoadLibrary
// and calls the q7_ functions it finds there, against the stand-in host service
// in this process and the simulated glasses. Of the client library the test
// links only what the stand-in service and the reference packing need: the
// DLL's window library and GL loader are copies of its own, which know nothing
// of the application's (their record of the current context, their entry
// points). Connecting with the application's window must work, the frames
// must reach the glasses as the reference lays them out, and the application's
// context must be current on its thread after every call, as the system tells it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "hmd/client/tests/simulated_link.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/tests/frame_record.h"
#include "standins/pipes/child_process.h"
#include "testsupport/frame_images.h"
#include "testsupport/gl_window.h"
#include "testsupport/wait_for.h"
#include "testsupport/windows/glasses_service.h"
#include "testsupport/windows/xinput_pin.h"

#define GLFW_EXPOSE_NATIVE_WIN32
#define GLFW_EXPOSE_NATIVE_WGL
#define GLFW_NATIVE_INCLUDE_NONE
#include <GLFW/glfw3native.h>

namespace {

using namespace std::chrono_literals;
using hmd::client::testing::expectFrameArrives;

constexpr std::uint16_t kWidth = 1216;
constexpr std::uint16_t kHeight = 768;

// The q7_ functions this application calls, as the DLL exports them.
struct FlatApi {
    decltype(&q7_startup) startup = nullptr;
    decltype(&q7_shutdown) shutdown = nullptr;
    decltype(&q7_sysListHmd) listHmd = nullptr;
    decltype(&q7_sysReserveHmd) reserveHmd = nullptr;
    decltype(&q7_hmdConnect) connect = nullptr;
    decltype(&q7_hmdSendFrame) sendFrame = nullptr;
    decltype(&q7_hmdRelease) release = nullptr;

    bool found() const { return startup && shutdown && listHmd && reserveHmd && connect && sendFrame && release; }
};

template <typename Function>
void lookUp(HMODULE dll, const char* name, Function& out) {
    out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

FlatApi flatApiOf(HMODULE dll) {
    FlatApi api;
    lookUp(dll, "q7_startup", api.startup);
    lookUp(dll, "q7_shutdown", api.shutdown);
    lookUp(dll, "q7_sysListHmd", api.listHmd);
    lookUp(dll, "q7_sysReserveHmd", api.reserveHmd);
    lookUp(dll, "q7_hmdConnect", api.connect);
    lookUp(dll, "q7_hmdSendFrame", api.sendFrame);
    lookUp(dll, "q7_hmdRelease", api.release);
    return api;
}

void setText(Q7_String& record, const std::string& text) {
    text.copy(record.buffer, text.size());
    record.length = static_cast<std::uint32_t>(text.size());
}

// An eye image as a texture of the application's context, made through the
// application's own loader.
GLuint uploadTexture(const testsupport::RgbaImage& image) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height),
                    GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

TEST(GlApplicationWithTheDll, ConnectsItsWindowAndItsFramesReachTheGlasses) {
    if (!testsupport::haveDisplay()) GTEST_SKIP() << "no X display for a GL context (DISPLAY is not set)";
    standins::SimulatedGlasses glasses;
    ASSERT_TRUE(glasses.created());
    simglasses_setWriteRecordLimit(glasses.id(), 64);
    const std::string id = "gl-application";
    auto started = testsupport::startGlassesService(id, glasses);
    ASSERT_TRUE(started) << started.error().message();
    const auto service = std::move(started).value();

    ASSERT_EQ(glfwInit(), GLFW_TRUE) << testsupport::lastGlfwError();
    testsupport::keepXInputLoaded();
    GLFWwindow* const window = testsupport::makeApplicationGlWindow();
    ASSERT_NE(window, nullptr) << testsupport::lastGlfwError();
    const HGLRC appContext = glfwGetWGLContext(window);
    const HDC appDevice = wglGetCurrentDC();
    ASSERT_EQ(wglGetCurrentContext(), appContext);
    const auto expectTheApplicationsContext = [&](const char* after) {
        EXPECT_EQ(wglGetCurrentContext(), appContext) << "the application's context is not current after " << after;
        EXPECT_EQ(wglGetCurrentDC(), appDevice) << "after " << after;
        EXPECT_EQ(glfwGetCurrentContext(), window) << "after " << after;
    };

    const HMODULE dll = LoadLibraryW((standins::pipes::programFolder() + L"VantrelUnity.dll").c_str());
    ASSERT_NE(dll, nullptr) << "error " << GetLastError();
    const FlatApi api = flatApiOf(dll);
    ASSERT_TRUE(api.found()) << "the DLL does not export the flat API";

    ASSERT_EQ(api.startup(Q7_GRAPHICS_API_GL), Q7_SUCCESS);
    char list[256];
    ASSERT_TRUE(testsupport::waitFor([&] { return api.listHmd(list, sizeof list) == Q7_SUCCESS; }, 5s, 10ms));
    EXPECT_EQ(std::string(list), id);
    auto glassesId = std::make_unique<Q7_String>();
    auto info = std::make_unique<Q7_ClientInfo>();
    setText(*glassesId, id);
    setText(info->displayName, "GL application");
    setText(info->applicationId, "com.example.glapplication");
    setText(info->applicationVersion, "1.0.0");
    Q7_Hmd hmd = 0;
    ASSERT_EQ(api.reserveHmd(glassesId.get(), info.get(), &hmd), Q7_SUCCESS);
    expectTheApplicationsContext("the reservation");

    ASSERT_EQ(api.connect(hmd, window), Q7_SUCCESS);
    expectTheApplicationsContext("the connect");

    const testsupport::RgbaImage images[3] = {testsupport::patternImage(kWidth, kHeight, 81),
                                              testsupport::patternImage(kWidth, kHeight, 82),
                                              testsupport::patternImage(kWidth, kHeight, 83)};
    GLuint textures[3] = {uploadTexture(images[0]), uploadTexture(images[1]), uploadTexture(images[2])};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const bool upsideDown = n == 1;
        Q7_FrameInfo frame = vantrel::tests::wholeFrame(textures[n], textures[n + 1]);
        frame.isUpsideDown = upsideDown;
        expectFrameArrives(
            glasses, [&] { return api.sendFrame(hmd, &frame) == Q7_SUCCESS; }, images[n], images[n + 1], kWidth,
            kHeight, upsideDown);
        expectTheApplicationsContext("a frame");
    }

    api.release(hmd);
    expectTheApplicationsContext("the release");
    EXPECT_EQ(api.shutdown(), Q7_SUCCESS);
    expectTheApplicationsContext("the shut-down");
    EXPECT_EQ(glasses.stats().openInterfaces, 0u) << "the glasses outlived the release";

    glDeleteTextures(3, textures);
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
