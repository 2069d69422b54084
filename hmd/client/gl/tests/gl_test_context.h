// The GL context of a test: an "application" context that the test thread keeps
// current, made as the client library makes its own when there is no share
// window (GL 4.5 core, entry points loaded); its window, like every hidden
// context's, belongs to a thread of its own, so a test that shuts the window
// library down drops it first. Tests skip when there is no display to make it
// on; with a display, failing to make it is a failure. Tests that need the
// application's window on their own thread make one like it themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "hmd/client/gl/glfw_context.h"
#include "utils/gl/gl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace testsupport {

inline bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// The description of the window library's last error on this thread, for a
// failure message; empty when there was none.
inline std::string lastGlfwError() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "";
}

// An application's OpenGL window of its own, made on the calling thread as the
// library makes its context without a share window, and current there with the
// GL entry points loaded for it; null when it cannot be made.
inline GLFWwindow* makeApplicationGlWindow() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(16, 16, "application", nullptr, nullptr);
    glfwDefaultWindowHints();
    if (window == nullptr) return nullptr;
    glfwMakeContextCurrent(window);
    if (gladLoadGLES2(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress)) == 0) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window);
        return nullptr;
    }
    return window;
}

class GlTest : public testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) GTEST_SKIP() << "no X display for a GL context (DISPLAY is not set)";
        auto context = hmd::client::gl::GlfwContext::create(nullptr);
        ASSERT_TRUE(context) << "cannot make a GL context: " << context.error().message();
        mApp.emplace(std::move(context).value());
        ASSERT_TRUE(mApp->makeCurrent());
    }
    void TearDown() override {
        if (mApp) glfwMakeContextCurrent(nullptr);
        mApp.reset();
    }
    GLFWwindow* appWindow() const { return mApp->window(); }

    std::optional<hmd::client::gl::GlfwContext> mApp;
};

}  // namespace testsupport
