// Connecting with a graphics API whose frame sender cannot be built, against the
// stand-in service and the simulated glasses. This program runs from a folder
// without the stand-in shader compiler, where the system's cannot compile the
// Direct3D packing shader, and its GL driver takes no OpenGL ES 3.1 shaders (see
// the CMakeLists), so that the splitters of both APIs fail as they would on a
// machine without them.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "hmd/client/d3d/windows/com_ref.h"
#include "hmd/client/gl/tests/gl_test_context.h"
#include "sdk/native/tests/api_fixture.h"
#include "testsupport/log_capture.h"
#include "testsupport/windows/d3d_texture.h"
#include "testsupport/windows/process_windows.h"

namespace {

using namespace native_test;

// The rig with the API started for a graphics API and its glasses reserved.
class ConnectFailures : protected ApiRig {
protected:
    void begin(Q7_GraphicsApi api) {
        ASSERT_NO_FATAL_FAILURE(start(api));
        ASSERT_EQ(reserve(id, hmd), Q7_SUCCESS);
    }
    // A failed connect leaves the glasses reserved and not connected, with the
    // lock it made kept: a retry fails the same way without locking again.
    void expectFailedConnect(void* context, Q7_Result failure) {
        EXPECT_EQ(q7_hmdConnect(hmd, context), failure);
        EXPECT_EQ(q7_hmdCheckConnection(hmd), Q7_ERROR_NOT_CONNECTED);
        EXPECT_EQ(q7_hmdConnect(hmd, context), failure) << "and again";
        EXPECT_EQ(received(kLock), 1u) << "the retry locked again";
    }

    Q7_Hmd hmd = 0;
};

class GlConnectFailures : public testsupport::GlTest, protected ConnectFailures {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        begin(Q7_GRAPHICS_API_GL);
    }
    void TearDown() override {
        if (service) stop();
        GlTest::TearDown();
    }
};

// The hidden context shares the application's objects: a window without a GL
// context has none to share. GLFW's description of the failure reaches the
// application's error callback on the hidden window's thread; the connect's log
// line carries it too.
TEST_F(GlConnectFailures, AWindowWithoutAContextHasNoneToShare) {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* bare = glfwCreateWindow(1, 1, "no context", nullptr, nullptr);
    glfwDefaultWindowHints();
    ASSERT_NE(bare, nullptr);
    static std::string reported;  // written before the connect returns
    const GLFWerrorfun previous = glfwSetErrorCallback([](int, const char* description) { reported = description; });
    testsupport::LogCapture log;
    expectFailedConnect(bare, Q7_ERROR_GRAPHICS_CONTEXT_INIT_FAILED);
    glfwSetErrorCallback(previous);
    ASSERT_FALSE(reported.empty()) << "the application's error callback heard nothing";
    EXPECT_TRUE(log.contains("] failed to create IO context: " + reported)) << ::testing::PrintToString(log.texts());
    glfwDestroyWindow(bare);
}

// The hidden context is made before the splitter fails, and its window must go
// with the failed connect, though no frame sender ever ran in it.
TEST_F(GlConnectFailures, APackingShaderTheDriverCannotCompile) {
    testsupport::LogCapture log;
    const int windows = testsupport::processWindows();
    expectFailedConnect(appWindow(), Q7_ERROR_TEXTURE_SPLITTER_INIT_FAILED);
    EXPECT_TRUE(log.contains("] error creating packet prep shader program: "))
        << ::testing::PrintToString(log.texts());
    EXPECT_EQ(testsupport::processWindows(), windows) << "a hidden window outlived the failed connect";
}

class D3DConnectFailures : public ::testing::Test, protected ConnectFailures {
protected:
    void SetUp() override {
        device = testsupport::createDevice();
        ASSERT_TRUE(device) << "no Direct3D 11 device";
        begin(Q7_GRAPHICS_API_D3D11);
    }
    void TearDown() override {
        if (service) stop();
    }

    hmd::client::d3d::ComRef<ID3D11Device> device;
};

TEST_F(D3DConnectFailures, APackingShaderThatCannotBeCompiled) {
    const auto references = [&] {
        device->AddRef();
        return device->Release();
    };
    const ULONG before = references();
    expectFailedConnect(device.get(), Q7_ERROR_TEXTURE_SPLITTER_INIT_FAILED);
    EXPECT_EQ(references(), before) << "a failed connect kept a reference on the device";
}

}  // namespace
