// Hidden contexts made on one thread and dropped on another, as glasses are
// connected on a loader thread and released on a render thread: the hidden
// window and its GL context must be gone once the drop has returned, whether
// the thread that made the context lives on or has ended, so that the
// application can shut the window library down and start it again.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "hmd/client/gl/glfw_context.h"
#include "hmd/client/gl/tests/gl_test_context.h"
#include "testsupport/windows/xinput_pin.h"
#include "testsupport/worker_thread.h"

#define GLFW_EXPOSE_NATIVE_WIN32
#define GLFW_EXPOSE_NATIVE_WGL
#define GLFW_NATIVE_INCLUDE_NONE
#include <GLFW/glfw3native.h>

namespace {

using hmd::client::gl::GlfwContext;

// A window as an application makes its own: hidden, the library's default hints.
GLFWwindow* makeApplicationWindow() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(16, 16, "application", nullptr, nullptr);
    glfwDefaultWindowHints();
    return window;
}

// Whether a thread of its own can make the GL context current on the device
// context given, that is, whether the context still exists.
bool contextLives(HGLRC context, HDC dc) {
    bool lives = false;
    std::thread([&] {
        lives = wglMakeCurrent(dc, context) != FALSE;
        wglMakeCurrent(nullptr, nullptr);
    }).join();
    return lives;
}

TEST(HiddenContextAcrossThreads, IsGoneOnceDroppedAndTheLibraryStartsAgain) {
    if (!testsupport::haveDisplay()) GTEST_SKIP() << "no X display for a GL context (DISPLAY is not set)";
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    testsupport::keepXInputLoaded();
    GLFWwindow* app = makeApplicationWindow();
    ASSERT_NE(app, nullptr);
    const HDC dc = GetDC(glfwGetWin32Window(app));
    ASSERT_NE(dc, nullptr);
    // Lives on until the library has been started again.
    testsupport::WorkerThread loader;

    enum class Maker { here, loaderThatLivesOn, loaderThatHasEnded };
    struct Case {
        const char* name;
        Maker maker;
        bool droppedHere;
    };
    const Case cases[] = {
        {"made here and dropped here, where it is current", Maker::here, true},
        {"made here, dropped on another thread", Maker::here, false},
        {"made on a loader that lives on, dropped on another thread", Maker::loaderThatLivesOn, false},
        {"made on a loader that has ended, dropped here", Maker::loaderThatHasEnded, true},
        {"made on a loader that has ended, dropped on another thread", Maker::loaderThatHasEnded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<GlfwContext> context;
        const std::function<void()> make = [&] {
            if (auto hidden = GlfwContext::create(app)) context.emplace(std::move(hidden).value());
        };
        switch (c.maker) {
            case Maker::here: make(); break;
            case Maker::loaderThatLivesOn: loader.run(make); break;
            case Maker::loaderThatHasEnded: std::thread(make).join(); break;
        }
        ASSERT_TRUE(context);
        const HWND window = glfwGetWin32Window(context->window());
        const HGLRC gl = glfwGetWGLContext(context->window());
        if (c.droppedHere) {
            ASSERT_TRUE(context->makeCurrent());
            context.reset();
            EXPECT_EQ(glfwGetCurrentContext(), nullptr);
        } else {
            std::thread([&] { context.reset(); }).join();
        }
        EXPECT_FALSE(IsWindow(window)) << "the hidden window stayed";
        EXPECT_FALSE(contextLives(gl, dc)) << "its GL context stayed";
    }
    ReleaseDC(glfwGetWin32Window(app), dc);
    glfwDestroyWindow(app);

    glfwTerminate();
    ASSERT_EQ(glfwInit(), GLFW_TRUE) << "the window library did not start again: " << testsupport::lastGlfwError();
    std::vector<GLFWwindow*> windows;
    for (int i = 0; i < 3; ++i) windows.push_back(makeApplicationWindow());
    for (GLFWwindow* window : windows) {
        EXPECT_TRUE(window != nullptr && IsWindow(glfwGetWin32Window(window))) << "an application window is missing";
    }
    if (windows.back() != nullptr) {
        auto hidden = GlfwContext::create(windows.back());
        ASSERT_TRUE(hidden);
        bool current = false;
        loader.run([&] {
            current = static_cast<bool>(hidden->makeCurrent());
            (void)hidden->makeUncurrent();
        });
        EXPECT_TRUE(current) << "a hidden context of the library started again";
    }
    for (GLFWwindow* window : windows) glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
