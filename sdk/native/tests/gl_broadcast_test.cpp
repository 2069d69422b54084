// Broadcasts while glasses are connected with OpenGL. The system hands a
// broadcast (another program's WM_SETTINGCHANGE, for one) to every top-level
// window of the desktop, the hidden GL window and its thread's input-method
// window among them, and the sender waits until each has answered. Here the
// application's own window belongs to the test thread, which reads its messages
// while it waits, as an application's window thread does. Every other window of
// the test run's desktop answers in well under a second once no other test runs
// (see the CMakeLists).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "hmd/client/gl/tests/gl_test_context.h"
#include "hmd/client/tests/simulated_link.h"
#include "sdk/native/tests/api_fixture.h"
#include "sdk/native/tests/frame_record.h"
#include "standins/pipes/child_process.h"
#include "testsupport/frame_images.h"
#include "testsupport/gl_texture.h"
#include "testsupport/windows/window_messages.h"
#include "testsupport/windows/xinput_pin.h"
#include "utils/gl/objects.h"

namespace {

using namespace native_test;
using hmd::client::testing::expectFrameArrives;

// Long enough to tell a window that does not answer from one that is slow; a
// broadcast that every window answers takes well under a second.
constexpr std::chrono::milliseconds kPerWindow = 5s;
constexpr std::chrono::milliseconds kAnswered = 2s;
// Bounds the test's own waits: a broadcast returns after kPerWindow for each
// window that does not answer.
constexpr std::chrono::milliseconds kBroadcastEnds = 60s;
constexpr std::uint16_t kWidth = 1216;
constexpr std::uint16_t kHeight = 768;

std::optional<std::chrono::milliseconds> broadcastFromAnotherThread(UINT message) {
    std::atomic<bool> done = false;
    std::chrono::milliseconds took{};
    std::thread sender([&] {
        took = testsupport::timeBroadcast(message, kPerWindow);
        done = true;
    });
    testsupport::readMessagesUntil([&] { return done.load(); }, kBroadcastEnds);
    sender.join();
    return took;
}

std::optional<std::chrono::milliseconds> broadcastFromAnotherProcess(UINT message) {
    auto sender =
        standins::pipes::ChildProcess::start(standins::pipes::programFolder() + L"native_broadcast_sender.exe",
                                             std::to_wstring(message) + L" " + std::to_wstring(kPerWindow.count()));
    if (!sender) {
        ADD_FAILURE() << "cannot start the sender: " << sender.error().message();
        return std::nullopt;
    }
    std::optional<std::string> line;
    testsupport::readMessagesUntil(
        [&] {
            line = sender->readLine(0);
            return line || sender->wait(0);
        },
        kBroadcastEnds);
    if (!line) line = sender->readLine(0);
    long long took = 0;
    if (!line || std::sscanf(line->c_str(), "took %lld", &took) != 1) {
        ADD_FAILURE() << "the sender printed " << (line ? *line : "nothing");
        return std::nullopt;
    }
    EXPECT_EQ(sender->wait(5000), 0u);
    return std::chrono::milliseconds(took);
}

class GlBroadcasts : public ::testing::Test, protected ApiRig {
protected:
    void SetUp() override {
        if (!testsupport::haveDisplay()) GTEST_SKIP() << "no X display for a GL context (DISPLAY is not set)";
        ASSERT_EQ(glfwInit(), GLFW_TRUE);
        testsupport::keepXInputLoaded();
        mApp = testsupport::makeApplicationGlWindow();
        ASSERT_NE(mApp, nullptr) << testsupport::lastGlfwError();
        ASSERT_NO_FATAL_FAILURE(start(Q7_GRAPHICS_API_GL));
        simglasses_setWriteRecordLimit(glasses.id(), 64);
    }
    void TearDown() override {
        if (service) stop();
        if (mApp) {
            glfwMakeContextCurrent(nullptr);
            glfwDestroyWindow(mApp);
        }
        glfwTerminate();
    }

    GLFWwindow* mApp = nullptr;
};

TEST_F(GlBroadcasts, AreAnsweredWhileGlassesAreConnected) {
    const Q7_Hmd hmd = connected(mApp);
    ASSERT_NE(hmd, 0u);
    struct Case {
        const char* name;
        UINT message;
        bool fromAnotherProcess;
    };
    const Case cases[] = {
        {"WM_NULL from another thread", WM_NULL, false},
        {"WM_SETTINGCHANGE from another thread", WM_SETTINGCHANGE, false},
        {"WM_SETTINGCHANGE from another process", WM_SETTINGCHANGE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto took =
            c.fromAnotherProcess ? broadcastFromAnotherProcess(c.message) : broadcastFromAnotherThread(c.message);
        ASSERT_TRUE(took);
        EXPECT_LT(*took, kAnswered) << "the broadcast took " << took->count() << " ms";
    }

    const auto image = testsupport::patternImage(kWidth, kHeight, 91);
    const gl::Texture texture = testsupport::uploadTexture(image);
    const Q7_FrameInfo frame = vantrel::tests::wholeFrame(texture.get(), texture.get());
    expectFrameArrives(
        glasses, [&] { return q7_hmdSendFrame(hmd, &frame) == Q7_SUCCESS; }, image, image, kWidth, kHeight, false);
    q7_hmdRelease(hmd);

    // The application may shut GLFW down and start it again.
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(std::exchange(mApp, nullptr));
    glfwTerminate();
    ASSERT_EQ(glfwInit(), GLFW_TRUE) << "GLFW did not start again: " << testsupport::lastGlfwError();
    GLFWwindow* again = glfwCreateWindow(16, 16, "another window", nullptr, nullptr);
    EXPECT_NE(again, nullptr);
    glfwDestroyWindow(again);
}

}  // namespace
