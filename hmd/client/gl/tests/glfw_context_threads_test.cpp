// Hidden contexts dropped on another thread than the one that made them, when
// the window library or that thread does not outlive them: the window library
// shut down and started again by the application, and contexts made on
// short-lived threads.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "hmd/client/gl/glfw_context.h"
#include "hmd/client/gl/tests/gl_test_context.h"

#define GLFW_EXPOSE_NATIVE_WIN32
#define GLFW_EXPOSE_NATIVE_WGL
#define GLFW_NATIVE_INCLUDE_NONE
#include <GLFW/glfw3native.h>

namespace {

using hmd::client::gl::GlfwContext;
using testsupport::GlTest;

// A window as an application makes its own: hidden, the library's default hints.
GLFWwindow* makeApplicationWindow() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(16, 16, "application", nullptr, nullptr);
    glfwDefaultWindowHints();
    return window;
}

// The window library unloads XInput when it shuts down, while XInput's own
// device thread may still run in it: under Wine that thread then jumps into the
// unmapped library and the test crashes (now and then, on a busy machine).
// Pinned, the library stays until the process ends.
void keepXInputLoaded() {
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll"}) {
        HMODULE module = nullptr;
        (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}

// Drops the context on a thread of its own.
void dropOnAnotherThread(GlfwContext& context) {
    std::thread([&] { GlfwContext dropped = std::move(context); }).join();
}

TEST(HiddenContextAcrossLibraryLife, WindowHandedOverBeforeShutdownIsNotDestroyedAgain) {
    if (!testsupport::haveDisplay()) GTEST_SKIP() << "no X display for a GL context (DISPLAY is not set)";
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    keepXInputLoaded();
    GLFWwindow* first = makeApplicationWindow();
    ASSERT_NE(first, nullptr);
    {
        auto hidden = GlfwContext::create(first);
        ASSERT_TRUE(hidden);
        GlfwContext context = std::move(hidden).value();
        dropOnAnotherThread(context);
    }
    // The application shuts the library down, which destroys every window, the
    // one handed back to this thread too, and starts it again.
    glfwTerminate();
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    GLFWwindow* app = makeApplicationWindow();
    ASSERT_NE(app, nullptr);
    const HWND appHandle = glfwGetWin32Window(app);
    glfwMakeContextCurrent(app);

    // This thread's next hidden context, made and dropped.
    EXPECT_TRUE(GlfwContext::create(app));
    EXPECT_TRUE(IsWindow(appHandle));
    EXPECT_EQ(glfwGetCurrentContext(), app);
    if (!HasFailure()) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(app);
    }
}

// How many of the GL contexts still exist: those that a thread of its own can
// make current on the device context given.
int liveContexts(const std::vector<HGLRC>& contexts, HDC dc) {
    int live = 0;
    std::thread([&] {
        for (HGLRC context : contexts) {
            if (wglMakeCurrent(dc, context) != FALSE) ++live;
            wglMakeCurrent(nullptr, nullptr);
        }
    }).join();
    return live;
}

using HiddenContextOfEndedThread = GlTest;

// A loader thread connects and ends; the glasses are released elsewhere, before
// or after the loader has ended.
TEST_F(HiddenContextOfEndedThread, WindowsAndContextsDoNotPileUp) {
    const HDC dc = GetDC(glfwGetWin32Window(appWindow()));
    ASSERT_NE(dc, nullptr);
    constexpr int kCycles = 100;
    for (const bool releasedBeforeLoaderEnds : {false, true}) {
        std::vector<HGLRC> made;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            std::promise<std::optional<GlfwContext>> connected;
            std::promise<void> mayEnd;
            std::thread loader([&] {
                auto hidden = GlfwContext::create(appWindow());
                if (!hidden) {
                    connected.set_value(std::nullopt);
                    return;
                }
                made.push_back(glfwGetWGLContext(hidden->window()));
                connected.set_value(std::move(hidden).value());
                mayEnd.get_future().wait();
            });
            std::optional<GlfwContext> context = connected.get_future().get();
            if (!releasedBeforeLoaderEnds) {
                mayEnd.set_value();
                loader.join();
            }
            if (context) dropOnAnotherThread(*context);
            if (releasedBeforeLoaderEnds) {
                mayEnd.set_value();
                loader.join();
            }
            ASSERT_TRUE(context) << "cycle " << cycle;
        }
        // The next thread that makes or drops a hidden context.
        { auto last = GlfwContext::create(appWindow()); }
        EXPECT_EQ(liveContexts(made, dc), 0) << "of " << kCycles << " hidden contexts, released "
                                             << (releasedBeforeLoaderEnds ? "before" : "after")
                                             << " their thread ended";
    }
    ReleaseDC(glfwGetWin32Window(appWindow()), dc);
}

}  // namespace
