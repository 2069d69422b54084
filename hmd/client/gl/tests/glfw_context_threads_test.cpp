// Hidden contexts made on one thread and dropped on another, as glasses are
// connected on a loader thread and released on a render thread: the hidden
// window and its GL context must be gone once the drop has returned, whether
// the thread that made the context lives on or has ended, so that the
// application can shut the window library down and start it again. While it
// lives, the window's thread answers what is sent to the window.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "hmd/client/gl/glfw_context.h"
#include "hmd/client/gl/tests/gl_test_context.h"
#include "testsupport/wait_for.h"
#include "testsupport/windows/xinput_pin.h"
#include "testsupport/worker_thread.h"

#define GLFW_EXPOSE_NATIVE_WIN32
#define GLFW_EXPOSE_NATIVE_WGL
#define GLFW_NATIVE_INCLUDE_NONE
#include <GLFW/glfw3native.h>

namespace {

using namespace std::chrono_literals;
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

// An application that loads the library as a DLL makes its context current
// through its own copy of the window library, whose record this copy does not
// share: to this copy nothing is current. Making a hidden context, a scope in
// which it is current and its drop must leave the application's context current
// all the same, as the system tells it, and this copy's record as it found it.
TEST(HiddenContextBesideAnotherWindowLibrary, LeavesTheApplicationsContextCurrent) {
    if (!testsupport::haveDisplay()) GTEST_SKIP() << "no X display for a GL context (DISPLAY is not set)";
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    GLFWwindow* app = makeApplicationWindow();
    ASSERT_NE(app, nullptr);
    const HGLRC appContext = glfwGetWGLContext(app);
    const HDC appDevice = GetDC(glfwGetWin32Window(app));
    ASSERT_NE(appDevice, nullptr);
    const auto expectTheApplications = [&](const char* after, GLFWwindow* record) {
        EXPECT_EQ(wglGetCurrentContext(), appContext) << "after " << after;
        EXPECT_EQ(wglGetCurrentDC(), appDevice) << "after " << after;
        EXPECT_EQ(glfwGetCurrentContext(), record) << "after " << after;
    };
    struct Case {
        const char* name;
        bool throughThisCopy;
    };
    const Case cases[] = {
        {"made current by another copy of the window library", false},
        {"made current by this copy", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GLFWwindow* const record = c.throughThisCopy ? app : nullptr;
        if (c.throughThisCopy) {
            glfwMakeContextCurrent(app);
        } else {
            ASSERT_TRUE(wglMakeCurrent(appDevice, appContext));
        }
        std::optional<GlfwContext> hidden;
        if (auto made = GlfwContext::create(app)) hidden.emplace(std::move(made).value());
        ASSERT_TRUE(hidden);
        expectTheApplications("the hidden context was made", record);
        {
            const hmd::client::gl::ScopedCurrentContext scope(*hidden);
            ASSERT_TRUE(scope.result());
            EXPECT_EQ(wglGetCurrentContext(), glfwGetWGLContext(hidden->window()));
        }
        expectTheApplications("a scope with the hidden context current", record);
        hidden.reset();
        expectTheApplications("the drop", record);
        glfwMakeContextCurrent(nullptr);
        wglMakeCurrent(nullptr, nullptr);
    }
    ReleaseDC(glfwGetWin32Window(app), appDevice);
    glfwDestroyWindow(app);
}

// The application's threads and other programs send the hidden window messages
// (GetWindowText, broadcasts) and wait for the answer. A close request, sent or
// posted, must leave the window and its context as they are: the window
// library's own procedure only records it. The drop still ends the window at
// once.
TEST(HiddenWindowMessages, AreAnsweredAndACloseRequestLeavesTheWindow) {
    if (!testsupport::haveDisplay()) GTEST_SKIP() << "no X display for a GL context (DISPLAY is not set)";
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    GLFWwindow* app = makeApplicationWindow();
    ASSERT_NE(app, nullptr);
    std::optional<GlfwContext> hidden;
    if (auto made = GlfwContext::create(app)) hidden.emplace(std::move(made).value());
    ASSERT_TRUE(hidden);
    const HWND window = glfwGetWin32Window(hidden->window());

    wchar_t title[64] = {};
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool posted;
    };
    const Case cases[] = {
        {"WM_NULL sent", WM_NULL, 0, 0, false},
        {"WM_GETTEXT sent", WM_GETTEXT, std::size(title), reinterpret_cast<LPARAM>(title), false},
        {"WM_CLOSE sent", WM_CLOSE, 0, 0, false},
        {"SC_CLOSE sent", WM_SYSCOMMAND, SC_CLOSE, 0, false},
        {"WM_CLOSE posted", WM_CLOSE, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.posted) {
            ASSERT_TRUE(PostMessageW(window, c.message, c.wParam, c.lParam));
        } else {
            DWORD_PTR answer = 0;
            EXPECT_NE(SendMessageTimeoutW(window, c.message, c.wParam, c.lParam, SMTO_NORMAL, 5000, &answer), 0)
                << "no answer within 5 s";
        }
        EXPECT_FALSE(testsupport::waitFor([&] { return !IsWindow(window); }, 200ms)) << "the window was destroyed";
    }
    EXPECT_STREQ(title, L"Vantrel IO context");
    bool current = false;
    std::thread([&] {
        current = static_cast<bool>(hidden->makeCurrent());
        (void)hidden->makeUncurrent();
    }).join();
    EXPECT_TRUE(current) << "the hidden context cannot be made current";

    const auto dropping = std::chrono::steady_clock::now();
    hidden.reset();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropping);
    EXPECT_LT(took, 1s) << "the drop took " << took.count() << " ms";
    EXPECT_FALSE(IsWindow(window)) << "the hidden window stayed";
    glfwDestroyWindow(app);
}

}  // namespace
