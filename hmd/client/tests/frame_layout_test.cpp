/*
 * These tests cover the frame buffer layout: three colour planes, each with a 112-byte gap and
 * then rows that hold the left and right eye side by side. They check the plane and row offsets
 * against numbers worked by hand, which frame sizes are accepted, and how floats are rounded to
 * bytes. They also check that packFrame writes every frame byte from the right image row and
 * nothing else. Refused input must leave the buffer untouched.
 */
#include "hmd/client/frame_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "testsupport/frame_images.h"

namespace {

namespace fl = hmd::client::frame_layout;
using testsupport::kFrameSentinel;

TEST(FrameLayout, OffsetsOfTheFullFrame) {
    // Worked by hand from the layout: 112-byte gap, then rows of 2 x 1216 bytes.
    EXPECT_EQ(fl::planeOffset(fl::Green), 1'867'888u);
    EXPECT_EQ(fl::planeOffset(fl::Blue), 3'735'776u);
    EXPECT_EQ(fl::rowOffset(fl::Red, 0, 1216), 112u);
    EXPECT_EQ(fl::byteOffset(fl::Red, 767, 2431, 1216), 1'867'887u);
    EXPECT_EQ(fl::rowOffset(fl::Green, 0, 1216), 1'868'000u);
    EXPECT_EQ(fl::rowOffset(fl::Blue, 0, 1216), 3'735'888u);
    EXPECT_EQ(fl::byteOffset(fl::Blue, 767, 2431, 1216), 5'603'663u);
    EXPECT_EQ(fl::packetOffset(fl::Blue, 767, 1216), 3'735'776u);
    // Left-eye pixel (5, 10) in the green plane; the right eye's is W bytes further.
    EXPECT_EQ(fl::byteOffset(fl::Green, 10, 5, 1216), 1'867'888u + 112 + 10 * 2432 + 5);
    EXPECT_EQ(fl::byteOffset(fl::Green, 10, 1216 + 5, 1216), 1'867'888u + 112 + 10 * 2432 + 5 + 1216);
    // A narrower frame keeps the plane areas where they are and packs its rows closer.
    EXPECT_EQ(fl::byteOffset(fl::Green, 10, 5, 1208), 1'867'888u + 112 + 10 * 2416 + 5);
    // The rows take 600 × (2 × 1208) bytes, and the plane size stays the same.
    EXPECT_EQ(fl::planeRowsSize(1208, 600), 600u * 2416);
}

// Widths must be multiples of 8 and at most 1216, and heights at most 768, so 1212 and 4 × 4 fail.
// A zero width or height is accepted.
TEST(FrameLayout, FrameSizes) {
    const struct {
        std::uint32_t width, height;
        bool ok;
    } cases[] = {
        {1216, 768, true}, {1208, 600, true}, {8, 1, true},    {0, 0, true},     {1216, 0, true},
        {1224, 768, false}, {1216, 769, false}, {1212, 768, false}, {4, 4, false}, {65535, 1, false},
    };
    for (const auto& c : cases) {
        const auto r = fl::checkFrameSize(c.width, c.height);
        EXPECT_EQ(r.ok(), c.ok) << c.width << " x " << c.height;
        if (!c.ok) {
            EXPECT_EQ(r.error(), std::make_error_code(std::errc::invalid_argument));
        }
    }
}

// The input is scaled by 255, rounded to nearest and clamped, so 0.5 → 127.5 → 128, negatives give
// 0, values above 1 give 255 and NaN gives 0.
TEST(FrameLayout, ChannelRounding) {
    const struct {
        float in;
        int out;
    } cases[] = {
        {0.0f, 0},         {1.0f, 255},          {128.0f / 255.0f, 128}, {127.0f / 255.0f, 127},
        {0.5f, 128},       {127.4f / 255.0f, 127}, {127.6f / 255.0f, 128}, {-0.25f, 0},
        {1.75f, 255},      {std::numeric_limits<float>::quiet_NaN(), 0},  {1.0f / 255.0f, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(fl::toChannelByte(c.in), c.out) << c.in;
}

// Each byte of the frame is found by walking the images, not through the offset
// helpers, so a fault in those shows here.
void expectPacked(std::uint32_t w, std::uint32_t h, bool upsideDown) {
    SCOPED_TRACE(testing::Message() << w << " x " << h << (upsideDown ? " upside down" : ""));
    const auto left = testsupport::patternImage(w, h, 1);
    const auto right = testsupport::patternImage(w, h, 2);
    auto buffer = testsupport::sentinelFrameBuffer();
    ASSERT_TRUE(fl::packFrame(left.view(), right.view(), w, h, upsideDown, buffer));
    // An empty string from checkCoverage counts as a pass.
    EXPECT_EQ(testsupport::checkCoverage(buffer, w, h), "");
    for (std::uint32_t p = 0; p < 3; ++p) {
        for (std::uint32_t y = 0; y < h; ++y) {
            // When not flipped, output row y reads image row h - 1 - y, so row 0 holds the image's
            // bottom row. Upside down reads row y as it is.
            const std::uint32_t src = upsideDown ? y : h - 1 - y;
            // Plane p starts at p × 1,867,888, then comes the 112-byte gap and y rows of 2w bytes.
            // The left eye sits at x, the right at w + x.
            const std::size_t row = p * 1'867'888u + 112 + std::size_t{y} * 2 * w;
            for (std::uint32_t x = 0; x < w; ++x) {
                ASSERT_EQ(buffer[row + x], testsupport::patternValue(x, src, p, 1)) << p << " " << x << " " << y;
                ASSERT_EQ(buffer[row + w + x], testsupport::patternValue(x, src, p, 2)) << p << " " << x << " " << y;
            }
        }
    }
}

TEST(FrameLayout, PacksEveryByteOfTheFrameAndNothingElse) {
    expectPacked(1216, 768, false);
    expectPacked(1216, 768, true);
    expectPacked(1208, 600, false);
    expectPacked(8, 1, true);
}

TEST(FrameLayout, RowFlipCountsFromTheImageHeight) {
    // Images taller and wider than the frame: the flip is taken from the image's
    // own height, and the columns beyond W are not read.
    const std::uint32_t w = 16, h = 4, imageWidth = 24, imageHeight = 7;
    testsupport::RgbaImage left = testsupport::patternImage(imageWidth, imageHeight, 0);
    for (std::uint32_t y = 0; y < imageHeight; ++y) {
        for (std::uint32_t x = 0; x < imageWidth; ++x) {
            // Red is set to 10 + y, so each red-plane byte shows which image row was read.
            left.at(x, y)[0] = static_cast<std::uint8_t>(10 + y);
        }
    }
    const auto right = testsupport::patternImage(imageWidth, imageHeight, 3);
    for (const bool upsideDown : {false, true}) {
        auto buffer = testsupport::sentinelFrameBuffer();
        ASSERT_TRUE(fl::packFrame(left.view(), right.view(), w, h, upsideDown, buffer));
        EXPECT_EQ(testsupport::checkCoverage(buffer, w, h), "");
        // Not flipped: output row 0 takes image row T - 1, row H - 1 takes row T - H.
        EXPECT_EQ(buffer[112], upsideDown ? 10 : 10 + 6);
        EXPECT_EQ(buffer[112 + 3 * 32], upsideDown ? 10 + 3 : 10 + 3);
        EXPECT_EQ(buffer[112 + 1 * 32 + 7], upsideDown ? 10 + 1 : 10 + 5);
    }
}

TEST(FrameLayout, FloatImagesAreRounded) {
    const std::uint32_t w = 8, h = 2;
    std::vector<float> pixels(std::size_t{w} * h * 4, 0.0f);
    // The pitch counts floats: w × 4 per row, four channels per pixel.
    pixels[(1 * w + 5) * 4 + 1] = 128.0f / 255.0f;  // image row 1, column 5, green
    pixels[(0 * w + 2) * 4 + 0] = 0.5f;
    pixels[(0 * w + 3) * 4 + 2] = 2.0f;
    const fl::EyeImageF image{pixels.data(), w, h, std::size_t{w} * 4};
    auto buffer = testsupport::sentinelFrameBuffer();
    ASSERT_TRUE(fl::packFrame(image, image, w, h, false, buffer));
    // Image row 1 is output row 0 when not flipped.
    EXPECT_EQ(buffer[fl::planeOffset(fl::Green) + 112 + 5], 128);
    EXPECT_EQ(buffer[fl::planeOffset(fl::Green) + 112 + w + 5], 128);
    // Image row 0 becomes output row 1 here, at 112 + 2w.
    EXPECT_EQ(buffer[112 + 2 * w + 2], 128);
    // 2.0 clamps to 255, and the zero at the next column shows nothing spilled over.
    EXPECT_EQ(buffer[fl::planeOffset(fl::Blue) + 112 + 2 * w + 3], 255);
    EXPECT_EQ(buffer[fl::planeOffset(fl::Blue) + 112 + 2 * w + 4], 0);
}

TEST(FrameLayout, RefusalsWriteNothing) {
    const auto image = testsupport::patternImage(16, 8, 0);
    const auto small = testsupport::patternImage(8, 8, 0);
    const auto shortRows = testsupport::patternImage(16, 4, 0);
    const fl::EyeImage none{};
    const struct {
        const char* what;
        fl::EyeImage left, right;
        std::uint32_t w, h;
        std::size_t bufferSize;
    } cases[] = {
        {"width not a multiple of 8", image.view(), image.view(), 12, 8, fl::kFrameBufferSize},
        {"too wide", image.view(), image.view(), 1224, 8, fl::kFrameBufferSize},
        {"too tall", image.view(), image.view(), 16, 769, fl::kFrameBufferSize},
        {"left image narrower", small.view(), image.view(), 16, 8, fl::kFrameBufferSize},
        {"right image shorter", image.view(), shortRows.view(), 16, 8, fl::kFrameBufferSize},
        {"no image", none, image.view(), 16, 8, fl::kFrameBufferSize},
        {"short buffer", image.view(), image.view(), 16, 8, fl::kFrameBufferSize - 1},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buffer(c.bufferSize, kFrameSentinel);
        const auto r = fl::packFrame(c.left, c.right, c.w, c.h, false, buffer);
        EXPECT_EQ(r.error(), std::make_error_code(std::errc::invalid_argument)) << c.what;
        // Every byte still holding the sentinel shows the refusal came before any write.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kFrameSentinel), static_cast<long>(c.bufferSize))
            << c.what;
    }
    // An empty frame writes nothing and succeeds, with or without images.
    auto buffer = testsupport::sentinelFrameBuffer();
    // A 0 × 0 frame succeeds even with no images, since no row is read.
    EXPECT_TRUE(fl::packFrame(none, none, 0, 0, false, buffer));
    EXPECT_EQ(testsupport::checkCoverage(buffer, 0, 0), "");
}

}  // namespace
