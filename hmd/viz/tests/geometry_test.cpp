/*
 * Checks the visualizer's pure geometry against hand-worked numbers. fitScale and imageToWindow
 * are run together to place an image in a window. windowToClip is composed with an image map
 * through Affine2::after. quaternionToMatrix, poseToMatrix, composePoses and apply are tried on
 * rotations whose results are known. Each test builds plain values, passes them through the
 * functions and compares with EXPECT_FLOAT_EQ or a fixed tolerance.
 */
#include "hmd/viz/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace hmd::viz;

// Compares each component within 1e-5 rather than exactly, since rotations built from sqrt(0.5)
// are not exact in float.
void expectNear(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(VizGeometry, FitAndSnap) {
    struct Case {
        float windowWidth, windowHeight;
        std::uint32_t imageWidth, imageHeight;
        bool smooth;
        float scale;
        float left, top;  // where the image's corner sits in the window
    } cases[] = {
        {1024, 768, 640, 480, false, 1.0f, 192, 144},    // 768 / 480 = 1.6 floors to 1
        {1024, 768, 640, 480, true, 1.6f, 0, 0},         // fills the window
        {320, 240, 640, 480, false, 0.5f, 0, 0},
        {320, 240, 640, 480, true, 0.5f, 0, 0},
        {1024, 768, 320, 120, true, 3.2f, 0, 192},       // width-bound: bars above and below
        {1024, 768, 320, 120, false, 3.0f, 32, 204},
        {1024, 768, 120, 320, false, 2.0f, 392, 64},     // height-bound
        {300, 300, 700, 700, false, 1.0f / 3.0f, 33.333334f, 33.333334f},  // 3/7 snaps to 1/3
        {1024, 768, 1024, 768, false, 1.0f, 0, 0},
    };
    // Each case names the window, the image, smooth or snapped, and the expected scale and image
    // corner.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.windowWidth << "x" << c.windowHeight << " image " << c.imageWidth
                                          << "x" << c.imageHeight << (c.smooth ? " smooth" : " snapped"));
        // Example, 1024x768 window and 320x120 image, snapped: the width allows 3.2 and the height
        // 6.4, so the fit is 3.2, which snaps down to 3. The image is then 960x360, centred at
        // ((1024 - 960) / 2, (768 - 360) / 2) = (32, 204).
        const float s = fitScale(c.windowWidth, c.windowHeight, c.imageWidth, c.imageHeight, c.smooth);
        EXPECT_FLOAT_EQ(s, c.scale);
        const Affine2 t = imageToWindow(c.windowWidth, c.windowHeight, c.imageWidth, c.imageHeight, s);
        // Image (0, 0) is the image's top-left corner, so its window position is the border the
        // fit and centring leave.
        const Vec2 corner = t.apply({0, 0});
        EXPECT_FLOAT_EQ(corner.x, c.left);
        EXPECT_FLOAT_EQ(corner.y, c.top);
    }
}

TEST(VizGeometry, BlobThroughImageScaleAndFit) {
    // Snapped, 640x480 in 1024x768 has scale 1 and corner (192, 144). A blob at (10, 20) with
    // image scale 0.5 is image pixel (5, 10), so window (197, 154).
    const Affine2 t = imageToWindow(1024, 768, 640, 480, fitScale(1024, 768, 640, 480, false));
    const Vec2 at = t.apply({10 * 0.5f, 20 * 0.5f});
    EXPECT_FLOAT_EQ(at.x, 197);
    EXPECT_FLOAT_EQ(at.y, 154);
}

TEST(VizGeometry, WindowToClipAndComposition) {
    const Affine2 clip = windowToClip(1024, 768);
    // Window y runs down and clip y runs up, so the top-left corner maps to (-1, 1) and the
    // bottom-right to (1, -1).
    const Vec2 topLeft = clip.apply({0, 0}), bottomRight = clip.apply({1024, 768});
    EXPECT_FLOAT_EQ(topLeft.x, -1);
    EXPECT_FLOAT_EQ(topLeft.y, 1);
    EXPECT_FLOAT_EQ(bottomRight.x, 1);
    EXPECT_FLOAT_EQ(bottomRight.y, -1);
    const Affine2 image = imageToWindow(1024, 768, 640, 480, 1.0f);
    // One composed map must give the same point as applying image first and clip second, which
    // pins down the order that after composes in.
    const Vec2 a = clip.after(image).apply({640, 480}), b = clip.apply(image.apply({640, 480}));
    EXPECT_FLOAT_EQ(a.x, b.x);
    EXPECT_FLOAT_EQ(a.y, b.y);
}

TEST(VizGeometry, QuaternionsPosesAndComposition) {
    const float h = std::sqrt(0.5f);
    // A quarter turn about z takes x to y.
    const Quat quarterZ{0, 0, h, h};
    // Quat fields are x, y, z, w, so (0, 0, h, h) is a quarter turn about z.
    expectNear(quaternionToMatrix(quarterZ) * Vec3{1, 0, 0}, {0, 1, 0});
    expectNear(quaternionToMatrix(Quat{}) * Vec3{1, 2, 3}, {1, 2, 3});
    // A half turn about x.
    expectNear(quaternionToMatrix(Quat{1, 0, 0, 0}) * Vec3{1, 2, 3}, {1, -2, -3});

    // x maps to R (x + t).
    const Transform3 p = poseToMatrix(quarterZ, {1, 0, 0});
    // The translation is added before rotating: (0, 0, 0) + (1, 0, 0) turns to (0, 1, 0), and (1,
    // 0, 5) + (1, 0, 0) = (2, 0, 5) turns to (0, 2, 5).
    expectNear(apply(p, {0, 0, 0}), {0, 1, 0});
    expectNear(apply(p, {1, 0, 5}), {0, 2, 5});

    // a after b.
    const Transform3 b = poseToMatrix(Quat{}, {0, 0, 1});
    const Transform3 ab = composePoses(p, b);
    // composePoses(p, b) must match applying b first and then p, checked at three points.
    for (const Vec3 x : {Vec3{0, 0, 0}, Vec3{1, 2, 3}, Vec3{-4, 0.5f, 2}}) expectNear(apply(ab, x), apply(p, apply(b, x)));
}

}  // namespace
