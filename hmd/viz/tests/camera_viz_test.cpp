// The visualizer drawing a synthetic frame from the live reader into a 1024x768
// framebuffer, read back pixel by pixel.
#include "hmd/viz/camera_viz.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "hmd/client/gl/tests/gl_test_context.h"
#include "hmd/client/sdr_reader/live_sdr_reader.h"
#include "standins/sdr_records/sdr_records.h"
#include "testsupport/log_capture.h"
#include "utils/gl/error.h"

namespace {

namespace sdr = standins::sdr_records;
namespace rec = hmd::sensors::recording;
using hmd::client::sdr_reader::LiveSdrReader;
using hmd::viz::CameraVisualizer;

constexpr int kWidth = 1024, kHeight = 768;
constexpr std::uint16_t kImageWidth = 320, kImageHeight = 120;
using Rgb = std::array<int, 3>;
constexpr Rgb kBackground{26, 26, 26};  // 0.1 of 255
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kDarkRed{128, 0, 0};
constexpr Rgb kRed{255, 1, 0};
constexpr Rgb kYellow{255, 255, 0};

// Four bands of texel values across the image: 0, 64, 128 and 255.
sdr::Bytes bandedImage() {
    sdr::Bytes pixels(std::size_t{kImageWidth} * kImageHeight);
    for (std::size_t y = 0; y < kImageHeight; ++y) {
        for (std::size_t x = 0; x < kImageWidth; ++x) {
            static constexpr std::uint8_t kBands[4] = {0, 64, 128, 255};
            pixels[y * kImageWidth + x] = kBands[x / (kImageWidth / 4)];
        }
    }
    return pixels;
}

// By default the HT camera at the origin looking down its z axis, and the
// board's pose 2 m in front of it.
struct Scene {
    bool calibrated = true;
    std::optional<std::array<float, 7>> cameraPose = {{1, 0, 0, 0, 0, 0, 0}};  // w, x, y, z, position
    sdr::Vec3 boardPosition{0, 0, -2};
    sdr::QuatWxyz boardRotation{1, 0, 0, 0};
};

class CameraVizTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto colour = gl::createTexture();
        auto fbo = gl::createFramebuffer();
        ASSERT_TRUE(colour && fbo);
        mColour = std::move(colour).value();
        mFbo = std::move(fbo).value();
        glBindTexture(GL_TEXTURE_2D, mColour.get());
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, mFbo.get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mColour.get(), 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

        auto viz = CameraVisualizer::create();
        ASSERT_TRUE(viz) << viz.error().message();
        mViz.emplace(std::move(viz).value());
    }
    void TearDown() override {
        mViz.reset();
        mFbo.reset();
        mColour.reset();
        GlTest::TearDown();
    }

    void feed(const sdr::Bytes& m) { ASSERT_TRUE(rec::dispatch(m.data(), m.size(), mReader)); }

    // The camera's lens: 100 pixels of focal length, its principal point at
    // the image centre, no distortion.
    void sendScene(std::uint8_t format, const sdr::Bytes& pixels, const Scene& scene = {}) {
        feed(sdr::streamConfigChange({.htImages = 1, .blobs = 1, .poses = 1}));
        if (scene.calibrated) {
            feed(sdr::trackerCalibration(
                {.cameraPose = scene.cameraPose,
                 .htCamera = sdr::LensCalibration{.principalPoint = sdr::Vec2{160, 60},
                                                  .distortionCenter = sdr::Vec2{160, 60},
                                                  .distortionScale = 100,
                                                  .focalLength = 100}}));
        }
        ++mTimestamp;
        feed(sdr::cameraBlobFrame(mTimestamp, {{40, 60}}));
        feed(sdr::visualPoseUpdate({.timestamp = mTimestamp,
                                    .secondPosition = scene.boardPosition,
                                    .secondRotation = scene.boardRotation}));
        for (const auto& r : sdr::imageRegions(mTimestamp, format, kImageWidth, kImageHeight, pixels, 32)) feed(r);
    }

    void drawFrame(int width = kWidth, int height = kHeight, std::vector<std::optional<hmd::viz::Pose>> poses = {}) {
        ASSERT_TRUE(mViz->update(mReader, std::move(poses)));
        glBindFramebuffer(GL_FRAMEBUFFER, mFbo.get());
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(mViz->draw(width, height, 1.0f));
        EXPECT_FALSE(gl::checkError());
        readBack();
    }
    void readBack() {
        mPixels.assign(std::size_t{kWidth} * kHeight * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, mPixels.data());
    }

    // The colour at window pixel (x, y), y down.
    Rgb at(int x, int y) const {
        const std::size_t i = (std::size_t(kHeight - 1 - y) * kWidth + std::size_t(x)) * 4;
        return {mPixels[i], mPixels[i + 1], mPixels[i + 2]};
    }
    ::testing::AssertionResult near(int x, int y, Rgb expected, int tolerance = 2) const {
        const Rgb c = at(x, y);
        for (int i = 0; i < 3; ++i) {
            if (std::abs(c[i] - expected[i]) > tolerance) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << c[0] << ", " << c[1]
                                                     << ", " << c[2] << "), expected (" << expected[0] << ", "
                                                     << expected[1] << ", " << expected[2] << ")";
            }
        }
        return ::testing::AssertionSuccess();
    }
    struct Probe {
        int x, y;
        Rgb colour;
        const char* what;
        int tolerance = 2;
    };
    void expectPixels(std::initializer_list<Probe> probes) const {
        for (const auto& p : probes) EXPECT_TRUE(near(p.x, p.y, p.colour, p.tolerance)) << p.what;
    }
    bool anyPixel(Rgb colour, int tolerance = 2) const {
        for (std::size_t i = 0; i < mPixels.size(); i += 4) {
            if (std::abs(mPixels[i] - colour[0]) <= tolerance && std::abs(mPixels[i + 1] - colour[1]) <= tolerance &&
                std::abs(mPixels[i + 2] - colour[2]) <= tolerance) {
                return true;
            }
        }
        return false;
    }

    int mTimestamp = 0;
    LiveSdrReader mReader{[] {}};
    gl::Texture mColour;
    gl::Framebuffer mFbo;
    std::optional<CameraVisualizer> mViz;
    std::vector<std::uint8_t> mPixels;
};

TEST_F(CameraVizTest, SyntheticFrameWithItsOverlays) {
    sendScene(1, bandedImage());
    drawFrame(kWidth, kHeight, {std::nullopt, hmd::viz::Pose{}});
    const Rgb green195{0, 195, 0}, orange{255, 127, 0};
    expectPixels({
        // Smooth scaling fits 320x120 to the width: scale 3.2, rows 192 to 575.
        {512, 100, kBackground, "above the image"},
        {0, 191, kBackground, "just above the image"},
        {0, 192, kBlack, "top-left corner"},
        {1023, 575, kYellow, "bottom-right corner"},
        {1023, 576, kBackground, "just below the image"},
        // The colour map at gain 1, in the middle of each band.
        {60, 250, kBlack, "texel 0"},
        {380, 250, kDarkRed, "texel 64"},
        {640, 250, kRed, "texel 128"},
        {900, 250, kYellow, "texel 255"},
        // The blob at image (40, 60) is a ring of radius 5 about window (128, 384):
        // 195 of 255 green over the black band, the image at its centre.
        {133, 384, green195, "blob ring, right", 3},
        {122, 384, green195, "blob ring, left", 3},
        {128, 379, green195, "blob ring, top", 3},
        {128, 384, kBlack, "blob centre"},
        // The board's square: corners (+-0.35, +-0.35) at 2 m project to image
        // 142.5..177.5 by 42.5..77.5, window 456..568 by 328..440; orange over a
        // black border, the image inside.
        {456, 400, orange, "square, left edge"},
        {568, 360, orange, "square, right edge"},
        {540, 328, orange, "square, top edge"},
        {540, 440, orange, "square, bottom edge"},
        {453, 400, kBlack, "square's border"},
        {540, 420, kRed, "inside the square"},
        // The pose's axes from the board's centre (window 512, 384).
        {517, 384, {255, 0, 0}, "x axis, to the right"},
        {512, 389, {0, 255, 0}, "y axis, down"},
    });
}

// Quaternions (w, x, y, z) and vectors in double precision, rotated as q v q*.
struct Rotation {
    double w, x, y, z;
};
using Point = std::array<double, 3>;

Point rotate(const Rotation& q, const Point& v) {
    // t = 2 (q x v); v' = v + w t + q x t.
    const Point t{2 * (q.y * v[2] - q.z * v[1]), 2 * (q.z * v[0] - q.x * v[2]), 2 * (q.x * v[1] - q.y * v[0])};
    return {v[0] + q.w * t[0] + (q.y * t[2] - q.z * t[1]), v[1] + q.w * t[1] + (q.z * t[0] - q.x * t[2]),
            v[2] + q.w * t[2] + (q.x * t[1] - q.y * t[0])};
}

Rotation aboutAxis(Point axis, double degrees) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double h = degrees * std::acos(-1.0) / 360, s = std::sin(h) / n;
    return {std::cos(h), axis[0] * s, axis[1] * s, axis[2] * s};
}

TEST_F(CameraVizTest, TheSquareFollowsTheCameraPose) {
    const Rotation tilted = aboutAxis({1, 2, 3}, 20), turned = aboutAxis({0, 1, 0}, 25);
    const auto wxyz = [](const Rotation& q) {
        return sdr::QuatWxyz{float(q.w), float(q.x), float(q.y), float(q.z)};
    };
    struct Case {
        const char* name;
        Scene scene;
        Rotation cameraRotation;  // as the square is expected to be seen
        Point cameraPosition;
    } cases[] = {
        {"a tilted camera away from the origin, a turned board off its axis",
         {.cameraPose = {{float(tilted.w), float(tilted.x), float(tilted.y), float(tilted.z), 0.15f, -0.1f, 0.25f}},
          .boardPosition = {-0.1f, 0.05f, -2},
          .boardRotation = wxyz(turned)},
         tilted,
         {0.15, -0.1, 0.25}},
        // No camera pose: turned half about x, so the board 2 m down +z is in
        // front, upside down, and its offset to +x shows to the left.
        {"a calibration without a camera pose",
         {.cameraPose = std::nullopt, .boardPosition = {0.3f, 0.2f, 2}},
         {0, 1, 0, 0},
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sendScene(1, bandedImage(), c.scene);
        drawFrame();
        const auto& s = c.scene;
        const Rotation board{s.boardRotation[0], s.boardRotation[1], s.boardRotation[2], s.boardRotation[3]};
        const Point corners[4] = {{-0.35, -0.35, 0}, {0.35, -0.35, 0}, {0.35, 0.35, 0}, {-0.35, 0.35, 0}};
        for (int i = 0; i < 4; ++i) {
            for (const double t : {0.25, 0.5, 0.75}) {
                const Point& a = corners[i];
                const Point& b = corners[(i + 1) % 4];
                // Into the camera's space: Rc (Rb (P - pb) - pc).
                Point p{};
                for (int k = 0; k < 3; ++k) p[k] = a[k] * (1 - t) + b[k] * t - s.boardPosition[k];
                p = rotate(board, p);
                for (int k = 0; k < 3; ++k) p[k] -= c.cameraPosition[k];
                p = rotate(c.cameraRotation, p);
                // The lens is a pinhole of 100 pixels about (160, 60); the image
                // is scaled by 3.2 and starts 192 rows down the window.
                const double x = 3.2 * (100 * p[0] / p[2] + 160), y = 192 + 3.2 * (100 * p[1] / p[2] + 60);
                EXPECT_TRUE(near(int(std::floor(x)), int(std::floor(y)), {255, 127, 0}))
                    << "edge " << i << " at " << t << ": window (" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(CameraVizTest, SnappedScaleLeavesABorder) {
    sendScene(1, bandedImage());
    mViz->overlays().smoothScaling = false;
    drawFrame();
    // Scale 3: 960x360 at (32, 204).
    expectPixels({
        {31, 300, kBackground, "left of the image"},
        {32, 300, kBlack, "left column"},
        {991, 300, kYellow, "right column"},
        {992, 300, kBackground, "right of the image"},
        {500, 203, kBackground, "above the image"},
        {500, 204, kDarkRed, "top row"},
        {500, 563, kDarkRed, "bottom row"},
        {500, 564, kBackground, "below the image"},
    });
}

TEST_F(CameraVizTest, GainAndHalfFloatImages) {
    sendScene(1, bandedImage());
    mViz->setGain(32);
    drawFrame();
    // 64 / 255 x 32 saturates.
    EXPECT_TRUE(near(380, 250, kYellow));
    EXPECT_TRUE(near(60, 250, kBlack));

    // A half-float frame waits: the visualizer asks for 8-bit frames.
    sdr::Bytes half(std::size_t{kImageWidth} * kImageHeight * 2);
    for (std::size_t i = 0; i < half.size(); i += 2) half[i + 1] = 0x38;  // 0.5
    sendScene(2, half);
    mViz->setGain(1);
    drawFrame();
    EXPECT_TRUE(near(380, 250, kDarkRed));
}

// A source that hands over a half-float frame of its own.
class HalfFloatSource : public CameraVisualizer::DataSource {
public:
    core::Result<void> updateFrameData(hmd::viz::CameraFrame& frame, int) override {
        const std::uint16_t texels[4] = {0x3800, 0x3800, 0x3800, 0x3800};  // 0.5
        glBindTexture(GL_TEXTURE_2D, frame.texture.get());
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_R16F, 2, 2);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RED, GL_HALF_FLOAT, texels);
        glBindTexture(GL_TEXTURE_2D, 0);
        frame.width = frame.height = 2;
        frame.internalFormat = GL_R16F;
        frame.format = hmd::viz::ImageFormat::R16F;
        frame.blobs = {{0.25f, 1.0f}};
        return {};
    }
};

TEST_F(CameraVizTest, HalfFloatFramesUseTheirOwnGain) {
    HalfFloatSource source;
    mViz->setGain(4);
    ASSERT_TRUE(mViz->update(source, {}));
    glBindFramebuffer(GL_FRAMEBUFFER, mFbo.get());
    glViewport(0, 0, kWidth, kHeight);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(mViz->draw(kWidth, kHeight, 1.0f));
    readBack();
    // Gain -1: 0.5 becomes -0.5, blue. The blob at image (0.25, 1), window
    // (224, 384) at scale 384, is a red ring.
    EXPECT_TRUE(near(512, 384, {0, 0, 255}));
    EXPECT_TRUE(near(229, 384, {195, 0, 60}, 3));
}

TEST_F(CameraVizTest, NothingButTheBackgroundWithoutAnImageOrAWindow) {
    drawFrame();
    EXPECT_FALSE(anyPixel(kBlack));

    sendScene(1, bandedImage());
    drawFrame(0, 0);
    EXPECT_FALSE(anyPixel(kBlack));
    drawFrame(kWidth, 0);
    EXPECT_FALSE(anyPixel(kBlack));
}

TEST_F(CameraVizTest, NoSquareWithoutACameraModel) {
    sendScene(1, bandedImage(), {.calibrated = false});
    drawFrame();
    EXPECT_TRUE(near(60, 250, kBlack));
    EXPECT_FALSE(anyPixel({255, 127, 0}, 1));
}

// A source that fails: the visualizer logs it and keeps its pose list.
class FailingSource : public CameraVisualizer::DataSource {
public:
    core::Result<void> updateFrameData(hmd::viz::CameraFrame&, int) override { return std::errc::io_error; }
};

TEST_F(CameraVizTest, FailingSourceIsLogged) {
    testsupport::LogCapture log;
    FailingSource source;
    const auto r = mViz->update(source, {});
    EXPECT_EQ(r.error(), std::errc::io_error);
    EXPECT_TRUE(log.contains("error updating camera frame data"));
}

}  // namespace
