#include "hmd/client/gl/glfw_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "hmd/client/gl/tests/gl_test_context.h"
#include "utils/gl/error.h"
#include "utils/gl/gl.h"

namespace {

using hmd::client::gl::GlfwContext;
using testsupport::GlTest;

struct ContextInfo {
    GLint major = 0, minor = 0, profile = 0;
};
ContextInfo currentContextInfo() {
    ContextInfo info;
    glGetIntegerv(GL_MAJOR_VERSION, &info.major);
    glGetIntegerv(GL_MINOR_VERSION, &info.minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &info.profile);
    return info;
}

using GlfwContextTest = GlTest;

TEST_F(GlfwContextTest, WithoutShareWindowIsOpenGl45Core) {
    // The fixture's context was made without a share window and is current.
    const auto info = currentContextInfo();
    EXPECT_EQ(info.major, 4);
    EXPECT_GE(info.minor, 5);
    EXPECT_TRUE(info.profile & GL_CONTEXT_CORE_PROFILE_BIT) << info.profile;
    EXPECT_FALSE(gl::checkError());
}

TEST_F(GlfwContextTest, CreateLeavesNoContextCurrentAndRestoresTheCallers) {
    glfwMakeContextCurrent(nullptr);
    auto context = GlfwContext::create(nullptr);
    ASSERT_TRUE(context);
    EXPECT_EQ(glfwGetCurrentContext(), nullptr);
    // A caller with its own context current keeps it.
    ASSERT_TRUE(mApp->makeCurrent());
    auto second = GlfwContext::create(nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(glfwGetCurrentContext(), appWindow());
}

TEST_F(GlfwContextTest, MakeCurrentUncurrentAndRelease) {
    auto created = GlfwContext::create(nullptr);
    ASSERT_TRUE(created);
    GlfwContext context = std::move(created).value();
    ASSERT_TRUE(context.makeCurrent());
    EXPECT_EQ(glfwGetCurrentContext(), context.window());
    ASSERT_TRUE(context.makeUncurrent());
    EXPECT_EQ(glfwGetCurrentContext(), nullptr);

    ASSERT_TRUE(context.makeCurrent());
    const auto release = context.getReleaseFunction();
    EXPECT_EQ(release, &GlfwContext::releaseCurrentContext);
    EXPECT_TRUE(release());
    EXPECT_EQ(glfwGetCurrentContext(), nullptr);

    // Moving hands the window over; the moved-from value owns nothing.
    GLFWwindow* window = context.window();
    GlfwContext moved = std::move(context);
    EXPECT_EQ(moved.window(), window);
    EXPECT_EQ(context.window(), nullptr);
}

TEST_F(GlfwContextTest, ShareWindowSharesObjectsAndTakesDefaultHints) {
    auto hidden = GlfwContext::create(appWindow());
    ASSERT_TRUE(hidden);
    // The application's context stays current on this thread.
    EXPECT_EQ(glfwGetCurrentContext(), appWindow());

    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFinish();

    // The frame sender's side: another thread, the hidden context current.
    bool visible = false;
    ContextInfo info;
    std::thread([&] {
        if (!hidden->makeCurrent()) return;
        visible = glIsBuffer(buffer) == GL_TRUE;
        info = currentContextInfo();
        (void)hidden->makeUncurrent();
    }).join();
    EXPECT_TRUE(visible);
    // No version or profile was asked for: not a core-profile context.
    EXPECT_FALSE(info.profile & GL_CONTEXT_CORE_PROFILE_BIT) << info.major << "." << info.minor;
    glDeleteBuffers(1, &buffer);
}

TEST_F(GlfwContextTest, LaterContextsUseTheEntryPointsLoadedOnce) {
    // The fixture's context loaded the entry points; contexts made later, on
    // other threads, skip the loader and work with the same entry points.
    for (int i = 0; i < 2; ++i) {
        bool made = false;
        GLint major = 0;
        std::thread([&] {
            auto context = GlfwContext::create(nullptr);
            if (!context || !context->makeCurrent()) return;
            made = true;
            glGetIntegerv(GL_MAJOR_VERSION, &major);
            (void)context->makeUncurrent();
        }).join();
        EXPECT_TRUE(made) << i;
        EXPECT_EQ(major, 4) << i;
    }
}

}  // namespace
