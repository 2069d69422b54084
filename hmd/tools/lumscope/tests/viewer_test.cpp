// The viewer as a person uses it: lumscope.exe in its own window on the test
// run's X server, driven with clicks and keys through the X server, and judged
// by pictures of its window and by how it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "hmd/tools/lumscope/tests/viewer_process.h"
#include "hmd/tools/lumscope/tests/x_desktop.h"

namespace {

using namespace std::chrono_literals;
using lumscope::tests::Picture;
using lumscope::tests::Rgb;
using lumscope::tests::UnixShell;
using lumscope::tests::ViewerProcess;
using lumscope::tests::XWindow;

constexpr int kWidth = 1024, kHeight = 768;
constexpr Rgb kBackground{26, 26, 26};  // the clear colour, 0.1 of 255
// Dear ImGui's dark style: the menu bar, and the title bar of the focused window.
constexpr Rgb kMenuBar{36, 36, 36};
constexpr Rgb kActiveTitle{41, 74, 122};

// Where the menus are in the window, in window pixels (20-pixel font).
constexpr int kMenuBarY = 12;
constexpr int kWindowsMenuX = 120;
constexpr int kFrameControlItemY = 43;

class ViewerTest : public testing::Test {
protected:
    void SetUp() override {
        auto shell = UnixShell::create();
        ASSERT_TRUE(shell) << shell.error().message();
        mShell.emplace(std::move(shell).value());
    }

    void startViewer() {
        auto viewer = ViewerProcess::start(mShell->windowsFolder());
        ASSERT_TRUE(viewer) << viewer.error().message();
        mViewer = std::move(viewer).value();
        mWindow = XWindow::find(*mShell, "Obelin", 30s);
        ASSERT_TRUE(mWindow) << "no window; the viewer wrote:\n" << mViewer->output();
    }

    // Escape closes the window and the program ends with 0.
    void closeWithEscape() {
        ASSERT_TRUE(mWindow->key("Escape"));
        const auto code = mViewer->wait(20s);
        ASSERT_TRUE(code) << "still running after Escape; it wrote:\n" << mViewer->output();
        EXPECT_EQ(*code, 0u) << mViewer->output();
    }

    std::optional<UnixShell> mShell;
    std::unique_ptr<ViewerProcess> mViewer;
    std::optional<XWindow> mWindow;
};

TEST_F(ViewerTest, MenuOpensFrameControlAndEscapeCloses) {
    startViewer();
    ASSERT_FALSE(HasFatalFailure());
    const auto first = mWindow->waitForPicture(
        [](const Picture& p) { return p.isNear(kWidth / 2, kHeight / 2, kBackground, 2); }, 20s);
    ASSERT_TRUE(first) << "no background in the window";
    EXPECT_EQ(first->width, kWidth);
    EXPECT_EQ(first->height, kHeight);
    EXPECT_TRUE(first->isNear(kWidth - 100, kMenuBarY, kMenuBar, 2)) << "menu bar";

    // Windows, then Frame Control: a window with its title bar appears below the menu bar.
    ASSERT_TRUE(mWindow->click(kWindowsMenuX, kMenuBarY));
    ASSERT_TRUE(mWindow->waitForPicture(
        [](const Picture& p) { return p.count(kWindowsMenuX - 30, 30, kWindowsMenuX + 60, 56, kBackground, 2) < 500; },
        10s))
        << "the Windows menu did not open";
    ASSERT_TRUE(mWindow->click(kWindowsMenuX + 20, kFrameControlItemY));
    ASSERT_TRUE(mWindow->waitForPicture(
        [](const Picture& p) { return p.count(0, 40, kWidth, 200, kActiveTitle, 3) > 1000; }, 10s))
        << "no Frame Control window";

    closeWithEscape();
}

}  // namespace
