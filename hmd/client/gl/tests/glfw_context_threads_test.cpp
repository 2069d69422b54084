// Hidden contexts dropped on another thread than the one that made them, when
// the window library or that thread does not outlive them: the window library
// shut down and started again by the application, and contexts made on loader
// threads, short-lived or not.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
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

// Runs `body` on a thread of its own that ends when it returns.
template <typename Body>
void onAThreadThatEnds(Body body) {
    std::thread(body).join();
}

// A hidden context's window when the application shuts the window library down
// and starts it again, which frees every window's record: the context was made
// here (a thread that lives on) or on a loader thread that ends, and dropped on
// another thread before the shut-down or after the library had started again.
// The library's new windows are made where the freed records were, now and
// then; neither a crash nor the loss of one of them is allowed, and hidden
// contexts can be made again.
TEST(HiddenContextAcrossLibraryLife, NoWindowIsDestroyedAfterTheLibraryFreedIt) {
    if (!testsupport::haveDisplay()) GTEST_SKIP() << "no X display for a GL context (DISPLAY is not set)";
    struct Case {
        const char* name;
        bool onALoader;
        bool droppedBeforeShutDown;
    };
    const Case cases[] = {
        {"made here, dropped elsewhere before the shut-down", false, true},
        {"made here, dropped elsewhere after the library started again", false, false},
        {"made on a loader, dropped elsewhere while it lived", true, true},
        {"made on a loader that ended, dropped after the library started again", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(glfwInit(), GLFW_TRUE);
        keepXInputLoaded();
        GLFWwindow* first = makeApplicationWindow();
        ASSERT_NE(first, nullptr);
        std::optional<GlfwContext> context;
        const auto make = [&] {
            if (auto hidden = GlfwContext::create(first)) context.emplace(std::move(hidden).value());
        };
        if (c.onALoader) {
            onAThreadThatEnds([&] {
                make();
                if (context && c.droppedBeforeShutDown) dropOnAnotherThread(*context);
            });
        } else {
            make();
            if (context && c.droppedBeforeShutDown) dropOnAnotherThread(*context);
        }
        ASSERT_TRUE(context);

        glfwTerminate();
        ASSERT_EQ(glfwInit(), GLFW_TRUE);
        std::vector<GLFWwindow*> windows;
        for (int i = 0; i < 3; ++i) windows.push_back(makeApplicationWindow());
        ASSERT_NE(windows.back(), nullptr);
        GLFWwindow* app = windows.back();
        glfwMakeContextCurrent(app);
        if (!c.droppedBeforeShutDown) dropOnAnotherThread(*context);

        // This thread's next hidden context, made and dropped.
        EXPECT_TRUE(GlfwContext::create(app));
        for (GLFWwindow* window : windows) {
            EXPECT_TRUE(window != nullptr && IsWindow(glfwGetWin32Window(window))) << "an application window was lost";
        }
        EXPECT_EQ(glfwGetCurrentContext(), app);
        if (HasFailure()) return;
        glfwMakeContextCurrent(nullptr);
        for (GLFWwindow* window : windows) glfwDestroyWindow(window);
        glfwTerminate();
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

using HiddenContextOfLoaderThread = GlTest;

// A loader thread that lives on connects again and again, and each time the
// glasses are released on another thread: the windows handed over to it go the
// next time it makes a hidden context.
TEST_F(HiddenContextOfLoaderThread, WindowsHandedOverToALiveLoaderGoWithItsNextContext) {
    const HDC dc = GetDC(glfwGetWin32Window(appWindow()));
    ASSERT_NE(dc, nullptr);
    constexpr int kCycles = 20;
    std::vector<HGLRC> made;
    std::mutex mutex;
    std::condition_variable changed;
    enum { kIdle, kMake, kMade, kEnd } step = kIdle;
    std::optional<GlfwContext> context;
    std::thread loader([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return step == kMake || step == kEnd; });
            if (step == kEnd) {
                context.reset();
                return;
            }
            if (auto hidden = GlfwContext::create(appWindow())) {
                made.push_back(glfwGetWGLContext(hidden->window()));
                context.emplace(std::move(hidden).value());
            }
            step = kMade;
            changed.notify_all();
        }
    });
    const auto makeOnLoader = [&] {
        std::unique_lock lock(mutex);
        step = kMake;
        changed.notify_all();
        changed.wait(lock, [&] { return step == kMade; });
    };
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        makeOnLoader();
        EXPECT_TRUE(context) << "cycle " << cycle;
        if (context) dropOnAnotherThread(*context);
    }
    makeOnLoader();
    EXPECT_EQ(liveContexts(made, dc), 1) << "of " << made.size() << " hidden contexts, all but the last dropped";
    {
        std::lock_guard lock(mutex);
        step = kEnd;
    }
    changed.notify_all();
    loader.join();  // which drops the last one itself
    EXPECT_EQ(liveContexts(made, dc), 0);
    ReleaseDC(glfwGetWin32Window(appWindow()), dc);
}

// Loader threads that connect once and end, the glasses released on another
// thread before or after the loader ends: a window whose thread has ended is left
// to the library, which destroys it, with its context, when the application
// shuts it down.
TEST_F(HiddenContextOfLoaderThread, WindowsOfEndedLoadersGoWhenTheApplicationShutsTheLibraryDown) {
    keepXInputLoaded();
    constexpr int kCycles = 20;
    std::vector<HGLRC> made;
    for (const bool releasedBeforeLoaderEnds : {false, true}) {
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            std::optional<GlfwContext> context;
            onAThreadThatEnds([&] {
                auto hidden = GlfwContext::create(appWindow());
                if (!hidden) return;
                made.push_back(glfwGetWGLContext(hidden->window()));
                context.emplace(std::move(hidden).value());
                if (releasedBeforeLoaderEnds) dropOnAnotherThread(*context);
            });
            ASSERT_TRUE(context) << "cycle " << cycle;
            if (!releasedBeforeLoaderEnds) dropOnAnotherThread(*context);
        }
    }
    // The application's own context stays and works.
    EXPECT_EQ(glfwGetCurrentContext(), appWindow());
    EXPECT_TRUE(GlfwContext::create(appWindow()));

    glfwMakeContextCurrent(nullptr);
    glfwTerminate();
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    GLFWwindow* app = makeApplicationWindow();
    ASSERT_NE(app, nullptr);
    const HDC dc = GetDC(glfwGetWin32Window(app));
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(liveContexts(made, dc), 0) << "of " << made.size() << " hidden contexts of ended loaders";
    ReleaseDC(glfwGetWin32Window(app), dc);
    glfwDestroyWindow(app);
}

}  // namespace
