// The viewer as a person uses it: lumscope.exe in its own window on the test
// run's X server, against the stand-in service in this process and its
// simulated glasses with their live sensor data, driven with clicks and keys
// through the X server, and judged by pictures of its window, by what the
// service heard and by how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "hmd/tools/lumscope/tests/viewer_process.h"
#include "hmd/tools/lumscope/tests/x_desktop.h"
#include "standins/host_service/sensor_scene.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/wait_for.h"

namespace {

using namespace std::chrono_literals;
using lumscope::tests::Picture;
using lumscope::tests::Rgb;
using lumscope::tests::UnixShell;
using lumscope::tests::ViewerProcess;
using lumscope::tests::XWindow;
namespace scene = standins::host_service::scene;
namespace stand = standins::host_service;

constexpr int kWidth = 1024, kHeight = 768;
constexpr char kGlassesId[] = "SIMGLASSES-0001";
constexpr std::uint16_t kRelease = 0x3001;
constexpr std::uint16_t kSubscribeSdr = 0x2120;
// The fields each camera's stream enables hold: for the HT camera its images,
// field 3, the poses and field 8; for the TT camera field 3, field 8 and its images.
constexpr std::uint16_t kHtEnables = (1 << 1) | (1 << 3) | (1 << 7) | (1 << 8);
constexpr std::uint16_t kTtEnables = (1 << 3) | (1 << 8) | (1 << 10);

constexpr Rgb kBackground{26, 26, 26};  // the clear colour, 0.1 of 255
// Dear ImGui's dark style: the menu bar, and the title bar of the focused window.
constexpr Rgb kMenuBar{36, 36, 36};
constexpr Rgb kActiveTitle{41, 74, 122};
constexpr Rgb kPopup{20, 20, 20};
constexpr Rgb kSliderGrab{61, 133, 224};
constexpr Rgb kSquareOrange{255, 127, 0};
constexpr Rgb kYellow{255, 255, 0};
// The line that says there is no picture, in the middle of the window.
constexpr Rgb kNoPictureText{230, 230, 230};

// Where the menus and the gain slider are, in window pixels (20-pixel font).
constexpr int kMenuBarY = 12;
constexpr int kCameraMenuX = 40;
constexpr int kWindowsMenuX = 120;
constexpr int kFirstItemY = 43;
constexpr int kSecondItemY = 67;
constexpr int kGainSliderY = 105;
constexpr int kGainSliderRightX = 296;

// The 640x480 images fill the 1024x768 window: 1.6 window pixels an image pixel.
constexpr double kScale = 1.6;

// The colour the image shader gives a texel at a gain: (2i, 2(|i| - 0.5), -2i)
// of the intensity i, clamped as the framebuffer clamps.
Rgb shaded(int texel, double gain) {
    const double i = texel / 255.0 * gain;
    const auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {channel(2 * i), channel(2 * (std::abs(i) - 0.5)), channel(-2 * i)};
}

// Where a point of the game board (metres, in the board's space) lands in the
// window: into the camera's space through the board's pose (the camera sits at
// the origin, unrotated), through the pinhole and the distortion of the lens,
// then the image's scale in the window.
std::array<double, 2> projected(double x, double y) {
    const auto& q = scene::kBoardRotation;  // w, x, y, z
    const auto& t = scene::kBoardPosition;
    const double p[3] = {x - t[0], y - t[1], 0 - t[2]};
    const double w = q[0], qx = q[1], qy = q[2], qz = q[3];
    const double r[3][3] = {
        {1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - w * qz), 2 * (qx * qz + w * qy)},
        {2 * (qx * qy + w * qz), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - w * qx)},
        {2 * (qx * qz - w * qy), 2 * (qy * qz + w * qx), 1 - 2 * (qx * qx + qy * qy)},
    };
    double c[3];
    for (int i = 0; i < 3; ++i) c[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
    const double px = scene::kFocalLength * c[0] / c[2] + scene::kPrincipalX;
    const double py = scene::kFocalLength * c[1] / c[2] + scene::kPrincipalY;
    const double nx = (px - scene::kPrincipalX) / scene::kDistortionScale;
    const double ny = (py - scene::kPrincipalY) / scene::kDistortionScale;
    const double radial = 1 + scene::kK1 * (nx * nx + ny * ny);
    return {(scene::kDistortionScale * nx * radial + scene::kPrincipalX) * kScale,
            (scene::kDistortionScale * ny * radial + scene::kPrincipalY) * kScale};
}

// The left edge of the moving square in a picture of the HT camera's image
// (over the first band, black), or -1.
int markerLeft(const Picture& p) {
    const int row = static_cast<int>((scene::kMarkerTop + scene::kMarkerSize / 2) * kScale);
    for (int x = 0; x < p.width; ++x) {
        if (p.isNear(x, row, kYellow, 10)) return x;
    }
    return -1;
}

// No camera picture, and the line that says so: the background where the HT
// camera's second band would be, and text in the middle.
bool saysThereIsNoPicture(const Picture& p) {
    return p.isNear(384, 96, kBackground, 2) && p.isNear(700, 600, kBackground, 2) &&
           p.count(kWidth / 2 - 300, kHeight / 2 - 15, kWidth / 2 + 300, kHeight / 2 + 15, kNoPictureText, 40) > 100;
}

// A menu's items showing below its title, or none of them.
bool menuIsOpen(const Picture& p, int titleX) { return p.count(titleX - 20, 30, titleX + 60, 56, kPopup, 3) > 500; }
bool menuIsClosed(const Picture& p, int titleX) { return p.count(titleX - 20, 30, titleX + 60, 56, kPopup, 3) < 100; }

// The top left corner of the focused window's title bar.
std::optional<std::array<int, 2>> titleBarAt(const Picture& p) {
    std::optional<std::array<int, 2>> corner;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (!p.isNear(x, y, kActiveTitle, 3)) continue;
            if (!corner) corner = std::array<int, 2>{x, y};
            (*corner)[0] = std::min((*corner)[0], x);
        }
    }
    return corner;
}

std::string describe(const std::optional<std::array<int, 2>>& at) {
    return at ? "(" + std::to_string((*at)[0]) + ", " + std::to_string((*at)[1]) + ")" : "nowhere";
}

int greenRingPixels(const Picture& p, int cx, int cy) {
    int n = 0;
    for (int y = cy - 8; y <= cy + 8; ++y) {
        for (int x = cx - 8; x <= cx + 8; ++x) {
            const Rgb c = p.at(x, y);
            n += c[1] > 150 && c[0] < 100 ? 1 : 0;
        }
    }
    return n;
}

class ViewerTest : public testing::Test {
protected:
    void SetUp() override {
        auto shell = UnixShell::create();
        ASSERT_TRUE(shell) << shell.error().message();
        mShell.emplace(std::move(shell).value());
    }

    // The stand-in service with one pair of simulated glasses that send their
    // sensor data (or, without it, streams that carry nothing).
    void startService(bool sensorData = true) {
        ASSERT_TRUE(mGlasses.created());
        stand::Options options;
        options.deviceFile = mGlasses.path();
        options.sensorData = sensorData;
        auto service = stand::HostService::start(options);
        ASSERT_TRUE(service) << service.error().message();
        mService = std::move(service).value();
        mService->model().setGlasses({{2, kGlassesId, "simulated glasses"}});
    }

    void startViewer() {
        auto viewer = ViewerProcess::start(mShell->windowsFolder());
        ASSERT_TRUE(viewer) << viewer.error().message() << " (" << viewer.error().value() << ")";
        mViewer = std::move(viewer).value();
        mWindow = XWindow::find(*mShell, "Obelin", 30s);
        ASSERT_TRUE(mWindow) << "no window; the viewer wrote:\n" << mViewer->output();
    }

    // The viewer connected to the glasses and showing their HT camera.
    void startConnected() {
        startService();
        ASSERT_FALSE(HasFatalFailure());
        startViewer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(mViewer->waitForLine("Connected to reserved headset", 30s)) << mViewer->output();
        ASSERT_TRUE(waitForPicture([](const Picture& p) { return p.isNear(384, 96, shaded(scene::kBands[1], 1), 6); },
                                   20s))
            << "no camera picture";
    }

    bool waitForPicture(const std::function<bool(const Picture&)>& condition, std::chrono::milliseconds timeout) {
        mPicture = mWindow->waitForPicture(condition, timeout);
        return mPicture.has_value();
    }

    // A click on a menu's title, and its items showing below it.
    void openMenu(int titleX, std::chrono::milliseconds held = XWindow::kHandHold) {
        ASSERT_TRUE(mWindow->click(titleX, kMenuBarY, held));
        ASSERT_TRUE(waitForPicture([&](const Picture& p) { return menuIsOpen(p, titleX); }, 10s))
            << "the menu at " << titleX << " did not open";
    }
    void openFrameControl() {
        openMenu(kWindowsMenuX);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(mWindow->click(kWindowsMenuX + 20, kFirstItemY));
        ASSERT_TRUE(waitForPicture(
            [](const Picture& p) { return p.count(0, 40, kWidth, 200, kActiveTitle, 3) > 1000; }, 10s))
            << "no Frame Control window";
    }

    // Escape closes the window; the program ends with 0, and the service heard
    // one release of the glasses (none when there was no service).
    void closeWithEscape() {
        ASSERT_TRUE(mWindow->key("Escape"));
        const auto code = mViewer->wait(20s);
        ASSERT_TRUE(code) << "still running after Escape; it wrote:\n" << mViewer->output();
        EXPECT_EQ(*code, 0u) << mViewer->output();
        if (mService) {
            EXPECT_EQ(mService->model().receivedCount(kRelease), 1u);
            EXPECT_TRUE(mService->model().locked().empty());
        }
    }

    // The HT camera's picture, moving: two pictures a second apart show the
    // square in different places.
    void expectAMovingPicture() {
        ASSERT_TRUE(waitForPicture(
            [](const Picture& p) { return p.isNear(384, 96, shaded(scene::kBands[1], 1), 6) && markerLeft(p) >= 0; },
            30s))
            << "no camera picture";
        const int before = markerLeft(*mPicture);
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(waitForPicture([](const Picture& p) { return markerLeft(p) >= 0; }, 5s));
        EXPECT_NE(markerLeft(*mPicture), before) << "the picture is frozen";
    }

    // Sensor-data messages delivered to the viewer so far.
    std::uint64_t messagesSent() const {
        std::uint64_t n = 0;
        for (const auto& s : mService->streams()) n += s.requestId == kSubscribeSdr ? s.feed->sent() : 0;
        return n;
    }

    std::optional<UnixShell> mShell;
    standins::SimulatedGlasses mGlasses;
    std::unique_ptr<stand::HostService> mService;
    std::unique_ptr<ViewerProcess> mViewer;
    std::optional<XWindow> mWindow;
    std::optional<Picture> mPicture;
};

TEST_F(ViewerTest, WithoutAServiceKeepsLookingAndStillOpensItsMenusAndCloses) {
    startViewer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForPicture([](const Picture& p) { return p.isNear(kWidth / 2, kHeight / 2, kBackground, 2); },
                               20s))
        << "no background in the window";
    EXPECT_EQ(mPicture->width, kWidth);
    EXPECT_EQ(mPicture->height, kHeight);
    EXPECT_TRUE(mPicture->isNear(kWidth - 100, kMenuBarY, kMenuBar, 2)) << "menu bar";

    // Windows, then Frame Control: a window with its title bar appears below the menu bar.
    openFrameControl();
    ASSERT_FALSE(HasFatalFailure());

    // Once a second it looks for the service again.
    EXPECT_TRUE(testsupport::waitFor([&] { return mViewer->count("Failed to enumerate headsets") >= 3; }, 20s))
        << mViewer->output();
    closeWithEscape();
    EXPECT_EQ(mViewer->count("Client connected"), 1u);
}

TEST_F(ViewerTest, ACameraChosenBeforeTheGlassesComeIsWhatItAsksForOnConnecting) {
    startViewer();
    ASSERT_FALSE(HasFatalFailure());
    openMenu(kCameraMenuX);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(mWindow->click(kCameraMenuX + 20, kSecondItemY));
    // Nothing to send the choice to, and no failure reported for it.
    ASSERT_TRUE(mViewer->waitForLine("Failed to enumerate headsets", 10s)) << mViewer->output();

    startService();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(mViewer->waitForLine("Connected to reserved headset", 30s)) << mViewer->output();
    ASSERT_TRUE(testsupport::waitFor([&] { return !mService->model().enables().empty(); }, 10s));
    const auto enables = mService->model().enables();
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].stored, kTtEnables);
    EXPECT_EQ(mViewer->count("error setting stream"), 0u) << mViewer->output();
    EXPECT_TRUE(waitForPicture([](const Picture& p) { return p.isNear(700, 500, shaded(scene::kBands[2], 1), 6); },
                               20s))
        << "no TT camera picture";
    closeWithEscape();
}

TEST_F(ViewerTest, ShowsTheHtCameraWithItsOverlaysPausesAndTakesTheGain) {
    startConnected();
    ASSERT_FALSE(HasFatalFailure());
    const auto enables = mService->model().enables();
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].stored, kHtEnables);

    // The bands of the image through the colour map at gain 1.
    const Picture& p = *mPicture;
    EXPECT_TRUE(p.isNear(100, 300, shaded(scene::kBands[0], 1), 6));
    EXPECT_TRUE(p.isNear(640, 96, shaded(scene::kBands[2], 1), 6));
    EXPECT_TRUE(p.isNear(896, 300, shaded(scene::kBands[3], 1), 6));
    // A green ring round each blob, its middle left as the image is.
    for (const auto& blob : scene::kBlobs) {
        const int cx = static_cast<int>(std::lround(blob[0] * kScale));
        const int cy = static_cast<int>(std::lround(blob[1] * kScale));
        EXPECT_GE(greenRingPixels(p, cx, cy), 20) << "blob at " << cx << ", " << cy;
        EXPECT_LT(p.at(cx, cy)[1], 100) << "blob at " << cx << ", " << cy;
    }
    // The board's square in orange where the lens puts its edges.
    const double corners[4][2] = {{-0.35, -0.35}, {0.35, -0.35}, {0.35, 0.35}, {-0.35, 0.35}};
    for (int edge = 0; edge < 4; ++edge) {
        for (const double f : {0.25, 0.5, 0.75}) {
            const auto& a = corners[edge];
            const auto& b = corners[(edge + 1) % 4];
            const auto [x, y] = projected(a[0] * (1 - f) + b[0] * f, a[1] * (1 - f) + b[1] * f);
            const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
            EXPECT_GT(p.count(ix - 2, iy - 2, ix + 3, iy + 3, kSquareOrange, 40), 0)
                << "edge " << edge << " at " << f << ": (" << ix << ", " << iy << ")";
        }
    }

    // P: the picture stays while frames keep coming; P again: it moves on.
    ASSERT_TRUE(mWindow->key("p"));
    ASSERT_TRUE(waitForPicture([](const Picture&) { return true; }, 5s));
    std::this_thread::sleep_for(1500ms);  // a frame shown just before the pause may still be drawn
    ASSERT_TRUE(waitForPicture([](const Picture&) { return true; }, 5s));
    const int frozen = markerLeft(*mPicture);
    ASSERT_GE(frozen, 0);
    const std::uint64_t sentBefore = messagesSent();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(waitForPicture([](const Picture&) { return true; }, 5s));
        EXPECT_EQ(markerLeft(*mPicture), frozen) << "paused";
    }
    EXPECT_GE(messagesSent(), sentBefore + 6 * 5) << "the viewer kept reading frames while paused";
    ASSERT_TRUE(mWindow->key("p"));
    EXPECT_TRUE(waitForPicture([&](const Picture& q) { return markerLeft(q) != frozen; }, 10s)) << "resumed";

    // Frame Control's gain slider at its right end: every band but the black
    // one saturates to yellow.
    openFrameControl();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(mWindow->click(kGainSliderRightX, kGainSliderY));
    EXPECT_TRUE(waitForPicture(
        [](const Picture& p) { return p.isNear(640, 300, kYellow, 6) && p.isNear(384, 400, kYellow, 6); }, 10s))
        << "gain";
    EXPECT_TRUE(mPicture->isNear(100, 300, shaded(scene::kBands[0], 32), 6));

    closeWithEscape();
}

// Each look for glasses that fails is logged and followed a second later by one
// that resumes where it failed: with no glasses listed it lists again; after a
// refused reservation it lists and reserves again; after a failed connect it
// keeps its reservation and only connects again.
TEST_F(ViewerTest, LooksForGlassesOnceASecondAndResumesWhereALookFailed) {
    constexpr std::uint16_t kHeldElsewhere = 3;  // the lock and subscription status "unavailable"
    startService();
    ASSERT_FALSE(HasFatalFailure());
    stand::ServiceModel& model = mService->model();
    model.setGlasses({});
    model.setLockStatus(kHeldElsewhere);
    const auto started = std::chrono::steady_clock::now();
    startViewer();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(testsupport::waitFor([&] { return mViewer->count("Waiting for headsets...") >= 2; }, 20s))
        << mViewer->output();
    model.setGlasses({{2, kGlassesId, "simulated glasses"}});
    const std::string refused = std::string("Failed to reserve headset ") + kGlassesId + ": Unavailable";
    ASSERT_TRUE(mViewer->waitForLine(refused, 20s)) << mViewer->output();
    // The next reservation is granted, and the wand subscription of its connect refused.
    model.setSubscribeStatus(kHeldElsewhere);
    model.setLockStatus(0);
    const std::string connectFailed = "Failed to connect to reserved headset: ";
    ASSERT_TRUE(mViewer->waitForLine(connectFailed, 20s)) << mViewer->output();
    model.setSubscribeStatus(0);
    ASSERT_TRUE(mViewer->waitForLine("Connected to reserved headset", 20s)) << mViewer->output();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Everything it wrote before it connected has been read by now, and it
    // looks no more once it has connected.
    const std::size_t waiting = mViewer->count("Waiting for headsets..."), refusals = mViewer->count(refused),
                      connectFailures = mViewer->count(connectFailed);
    const std::size_t lists = model.receivedCount(stand::kListGlasses), locks = model.receivedCount(stand::kLock),
                      wandSubscriptions = model.receivedCount(stand::kSubscribeWands);
    EXPECT_EQ(lists, waiting + refusals + 1);
    EXPECT_EQ(locks, refusals + 1);
    EXPECT_EQ(wandSubscriptions, connectFailures + 1);
    EXPECT_EQ(mViewer->count("error polling for device"), refusals + connectFailures);
    EXPECT_EQ(mViewer->count(std::string("Reserved headset : ") + kGlassesId), 1u);
    EXPECT_EQ(mViewer->count("Failed to enumerate headsets"), 0u);
    // One look a second at most, the first at once.
    EXPECT_LE(static_cast<double>(lists + connectFailures), seconds + 1);
    // The reservation was held throughout and never given back.
    EXPECT_EQ(model.receivedCount(kRelease), 0u);
    EXPECT_EQ(model.locked(), std::set<std::string>{kGlassesId});
    if (HasFailure()) std::fprintf(stderr, "The viewer wrote:\n%s", mViewer->output().c_str());
    closeWithEscape();
}

TEST_F(ViewerTest, TtCameraIsChosenFromTheMenu) {
    startConnected();
    ASSERT_FALSE(HasFatalFailure());
    openMenu(kCameraMenuX);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(mWindow->click(kCameraMenuX + 20, kSecondItemY));

    ASSERT_TRUE(testsupport::waitFor([&] { return mService->model().enables().size() == 2; }, 10s));
    EXPECT_EQ(mService->model().enables()[1].stored, kTtEnables);
    // Its image: bands one above the other, and neither blobs nor the square.
    ASSERT_TRUE(waitForPicture(
        [](const Picture& p) {
            return p.isNear(700, 300, shaded(scene::kBands[1], 1), 6) &&
                   p.isNear(700, 500, shaded(scene::kBands[2], 1), 6);
        },
        10s))
        << "no TT camera picture";
    EXPECT_LT(greenRingPixels(*mPicture, 864, 160), 3);
    closeWithEscape();
}

// What the sensor-data stream is doing while cameras are chosen.
enum class Stream { FramesArrive, Paused, CarriesNothing };

const char* name(Stream stream) {
    switch (stream) {
    case Stream::FramesArrive: return "FramesArrive";
    case Stream::Paused: return "Paused";
    case Stream::CarriesNothing: return "CarriesNothing";
    }
    return "";
}
void PrintTo(Stream stream, std::ostream* out) { *out << name(stream); }

class ViewerMenuTest : public ViewerTest, public testing::WithParamInterface<Stream> {};

// The cameras chosen through the menu again and again, HT and TT in turn, each
// click as a hand makes it: the pointer rests on the item, the button is held
// from not at all to half a second, and once it is let go the pointer moves on
// at once, as a hand that has made its choice. Every choice sends its enables,
// whether the window is woken by new frames, only by input while the picture is
// paused, or only by input and its second-long time-out while the stream
// carries nothing.
TEST_P(ViewerMenuTest, EveryCameraChosenThroughTheMenuSendsItsEnables) {
    if (GetParam() == Stream::CarriesNothing) {
        startService(false);
        ASSERT_FALSE(HasFatalFailure());
        startViewer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(mViewer->waitForLine("Connected to reserved headset", 30s)) << mViewer->output();
        ASSERT_TRUE(testsupport::waitFor([&] { return mService->model().enables().size() == 1; }, 10s));
    } else {
        startConnected();
        ASSERT_FALSE(HasFatalFailure());
        if (GetParam() == Stream::Paused) {
            ASSERT_TRUE(mWindow->key("p"));
        }
    }

    constexpr std::chrono::milliseconds kHolds[] = {100ms, 0ms, 150ms, 200ms, 500ms};
    constexpr std::array<int, 2> kRest{700, 600};  // over the picture, away from the menus
    constexpr int kChoices = 15;
    for (int choice = 0; choice < kChoices; ++choice) {
        const bool tt = choice % 2 == 0;
        const auto held = kHolds[choice % std::size(kHolds)];
        openMenu(kCameraMenuX, kHolds[(choice + 2) % std::size(kHolds)]);
        ASSERT_FALSE(HasFatalFailure()) << "choice " << choice;
        ASSERT_TRUE(mWindow->click(kCameraMenuX + 20, tt ? kSecondItemY : kFirstItemY, held, kRest));
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return mService->model().enables().size() == static_cast<std::size_t>(choice) + 2; }, 5s))
            << "choice " << choice << " (" << (tt ? "TT" : "HT") << ", button held " << held.count()
            << " ms) sent no enables; the viewer wrote:\n"
            << mViewer->output();
        EXPECT_EQ(mService->model().enables().back().stored, tt ? kTtEnables : kHtEnables) << "choice " << choice;
        // The menu closed with the choice.
        ASSERT_TRUE(waitForPicture([](const Picture& p) { return menuIsClosed(p, kCameraMenuX); }, 5s))
            << "choice " << choice << ": the menu stayed open";
    }

    // Then tapped, with nothing after each tap to wake the window: the press
    // and the release reach it together (as a touchpad's tap sends them, and
    // every other pair of taps as a UI thread busy while they were made gets
    // them), and the menu opens, and closes with its choice, within a frame or
    // two, well before the window's second-long wait for events would end.
    constexpr int kTaps = 8;
    constexpr auto kWithinAFrameOrTwo = 300ms;
    for (int tap = 0; tap < kTaps; ++tap) {
        const bool tt = tap % 2 == 1;  // the held choices ended on TT
        const bool busy = tap / 2 % 2 == 1;
        const std::string what = "tap " + std::to_string(tap) + " (" + (tt ? "TT" : "HT") + (busy ? ", busy)" : ")");
        const auto opened = mWindow->tap(kCameraMenuX, kMenuBarY, busy, kWithinAFrameOrTwo);
        ASSERT_TRUE(opened) << what;
        ASSERT_TRUE(menuIsOpen(*opened, kCameraMenuX))
            << what << ": the menu was not open " << kWithinAFrameOrTwo.count() << " ms after the tap on its title";
        const auto chosen = mWindow->tap(kCameraMenuX + 20, tt ? kSecondItemY : kFirstItemY, busy, kWithinAFrameOrTwo);
        ASSERT_TRUE(chosen) << what;
        ASSERT_TRUE(menuIsClosed(*chosen, kCameraMenuX))
            << what << ": the menu was still open " << kWithinAFrameOrTwo.count() << " ms after the choice";
        const std::size_t sent = static_cast<std::size_t>(kChoices) + 2 + static_cast<std::size_t>(tap);
        ASSERT_TRUE(testsupport::waitFor([&] { return mService->model().enables().size() == sent; }, 5s))
            << what << " sent no enables";
        EXPECT_EQ(mService->model().enables().back().stored, tt ? kTtEnables : kHtEnables) << what;
    }
    EXPECT_EQ(mViewer->count("error setting stream"), 0u) << mViewer->output();
    closeWithEscape();
}

INSTANTIATE_TEST_SUITE_P(Streams, ViewerMenuTest,
                         testing::Values(Stream::FramesArrive, Stream::Paused, Stream::CarriesNothing),
                         [](const testing::TestParamInfo<Stream>& info) { return std::string(name(info.param)); });

// Frame Control takes the pointer as it was used, whenever the UI gets to it.
// Dragged by its title and let go while the pointer still moves, it ends where
// the pointer was let go. Two clicks on its title that wait out a busy moment
// together (the viewer stopped while they are made) are a double-click, which
// collapses it, only when they were made as close together as one.
TEST_F(ViewerTest, FrameControlMovesAndCollapsesAsThePointerWasUsed) {
    startViewer();  // no service: nothing but input and the second-long wait wakes the window
    ASSERT_FALSE(HasFatalFailure());
    openFrameControl();
    ASSERT_FALSE(HasFatalFailure());
    auto title = titleBarAt(*mPicture);
    ASSERT_TRUE(title);

    // There and back: 20 steps of (10, 5) px 10 ms apart, the last step and
    // the release together.
    constexpr int kSteps = 20, kStepX = 10, kStepY = 5;
    for (const int sign : {1, -1}) {
        const std::array<int, 2> expected{(*title)[0] + sign * kSteps * kStepX, (*title)[1] + sign * kSteps * kStepY};
        ASSERT_TRUE(mWindow->drag((*title)[0] + 140, (*title)[1] + 11, sign * kStepX, sign * kStepY, kSteps, 10ms));
        EXPECT_TRUE(waitForPicture([&](const Picture& p) { return titleBarAt(p) == expected; }, 5s))
            << "dragged from " << describe(title) << ", the window ended at "
            << describe(mWindow->lastPicture() ? titleBarAt(*mWindow->lastPicture()) : std::nullopt) << ", not at "
            << describe(expected);
        title = expected;
    }

    // The slider's grab shows while the window is not collapsed.
    const auto [x, y] = *title;
    const auto grabPixels = [&, x = x, y = y](const Picture& p) {
        return p.count(x, y + 24, x + 360, y + 80, kSliderGrab, 3);
    };
    ASSERT_GT(grabPixels(*mPicture), 50);
    constexpr auto kStopped = 1500ms;
    ASSERT_TRUE(mWindow->clicksWhileStopped(x + 140, y + 11, 2, 500ms, kStopped));
    // Time for the clicks to reach the UI, which would collapse the window.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(waitForPicture([](const Picture&) { return true; }, 5s));
    EXPECT_GT(grabPixels(*mPicture), 50) << "two clicks 500 ms apart collapsed the window as a double-click";

    ASSERT_TRUE(mWindow->clicksWhileStopped(x + 140, y + 11, 2, 100ms, kStopped));
    EXPECT_TRUE(waitForPicture([&](const Picture& p) { return grabPixels(p) == 0; }, 5s))
        << "two clicks 100 ms apart did not collapse the window";
    closeWithEscape();
}

// The service restarts while the viewer shows its picture, and later the
// glasses are unplugged and plugged in again, the service ending their
// streams: each time the picture goes, the window says there is none, and then
// the picture comes back and moves.
TEST_F(ViewerTest, ThePictureComesBackAfterTheServiceRestartsAndAfterTheGlassesAreReplugged) {
    startConnected();
    ASSERT_FALSE(HasFatalFailure());

    mService.reset();
    EXPECT_TRUE(waitForPicture(saysThereIsNoPicture, 10s)) << "a picture was left while the service was away";
    startService();
    ASSERT_FALSE(HasFatalFailure());
    expectAMovingPicture();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(mViewer->count("Connected to reserved headset"), 1u) << "the same headset carries on";
    EXPECT_EQ(mService->model().enables().size(), 1u) << "the camera choice came back with the stream";

    // Unplugged: no longer listed, the glasses fail their transfers, and the
    // service ends their streams.
    mService->model().setGlasses({});
    simglasses_unplug(mGlasses.id());
    for (const auto& stream : mService->streams()) stream.feed->pushShutdown();
    EXPECT_TRUE(waitForPicture(saysThereIsNoPicture, 10s)) << "a picture was left after the glasses went";
    ASSERT_TRUE(testsupport::waitFor([&] { return mService->model().receivedCount(kRelease) == 1; }, 10s))
        << "the lost glasses were not given back\n"
        << mViewer->output();
    EXPECT_TRUE(mService->model().locked().empty());

    // Plugged in again: other glasses where the old ones were.
    standins::SimulatedGlasses replugged;
    ASSERT_TRUE(replugged.created());
    ASSERT_TRUE(mService->setDeviceFile(replugged.path()));
    mService->model().setGlasses({{2, kGlassesId, "simulated glasses"}});
    ASSERT_TRUE(testsupport::waitFor([&] { return mViewer->count("Connected to reserved headset") == 2; }, 20s))
        << mViewer->output();
    expectAMovingPicture();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(mWindow->key("Escape"));
    const auto code = mViewer->wait(20s);
    ASSERT_TRUE(code) << "still running after Escape; it wrote:\n" << mViewer->output();
    EXPECT_EQ(*code, 0u) << mViewer->output();
    EXPECT_EQ(mService->model().receivedCount(kRelease), 2u);
    EXPECT_TRUE(mService->model().locked().empty());
}

}  // namespace
