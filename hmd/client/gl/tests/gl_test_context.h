// The GL context of a test: an "application" context that the test thread keeps
// current, made as the client library makes its own when there is no share
// window (GL 4.5 core, entry points loaded); its window, like every hidden
// context's, belongs to a thread of its own, so a test that shuts the window
// library down drops it first. Tests skip when there is no display to make it
// on; with a display, failing to make it is a failure. Tests that need the
// application's window on their own thread make one like it themselves
// (testsupport/gl_window.h).
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "hmd/client/gl/glfw_context.h"
#include "testsupport/gl_window.h"

namespace testsupport {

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
