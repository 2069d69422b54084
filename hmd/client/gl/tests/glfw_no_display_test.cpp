// Run with an empty DISPLAY: the window library cannot start, and the hidden
// context reports that without a log line. Where a display is present anyway
// (the Windows build under Wine gets its display from the runner), it skips.
#include "hmd/client/gl/glfw_context.h"

#include <gtest/gtest.h>

#include "hmd/client/gl/tests/gl_test_context.h"
#include "testsupport/log_capture.h"

namespace {

TEST(GlfwContextWithoutDisplay, FailsWithStateNotRecoverable) {
    if (testsupport::haveDisplay()) GTEST_SKIP() << "a display is present";
    testsupport::LogCapture capture;
    const auto context = hmd::client::gl::GlfwContext::create(nullptr);
    EXPECT_EQ(context.error(), std::make_error_code(std::errc::state_not_recoverable));
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
