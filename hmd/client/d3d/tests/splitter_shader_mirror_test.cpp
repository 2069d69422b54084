// The Direct3D packing shader's index arithmetic, run on the CPU through its
// mirror, against the reference packer of frame_layout.h.
#include <gtest/gtest.h>

#include <string>

#include "hmd/client/d3d/splitter_shader.h"
#include "hmd/client/d3d/tests/splitter_shader_mirror.h"
#include "hmd/client/frame_layout.h"
#include "testsupport/frame_images.h"

namespace {

namespace fl = hmd::client::frame_layout;
using hmd::client::d3d::makeFrameData;

// The shader flips rows against the frame height H, the reference against the
// image's own height: a view of the image's top H rows makes the two agree.
fl::EyeImage topRows(const testsupport::RgbaImage& image, std::uint32_t height) {
    fl::EyeImage view = image.view();
    view.height = height;
    return view;
}

struct Case {
    std::uint16_t width;
    std::uint16_t height;
    std::uint32_t imageWidth;   // the eye textures may be larger than the frame
    std::uint32_t imageHeight;
    bool upsideDown;
};

class ShaderMirror : public ::testing::TestWithParam<Case> {};

TEST_P(ShaderMirror, PacksLikeTheReference) {
    const Case c = GetParam();
    const auto left = testsupport::patternImage(c.imageWidth, c.imageHeight, 1);
    const auto right = testsupport::patternImage(c.imageWidth, c.imageHeight, 2);

    auto expected = testsupport::sentinelFrameBuffer();
    ASSERT_TRUE(fl::packFrame(topRows(left, c.height), topRows(right, c.height), c.width, c.height, c.upsideDown,
                              expected));

    auto actual = testsupport::sentinelFrameBuffer();
    const auto misaligned = hmd::client::d3d::mirror::dispatch(makeFrameData(c.width, c.height, c.upsideDown),
                                                               left.view(), right.view(), actual);
    EXPECT_EQ(misaligned, 0u);
    EXPECT_EQ(testsupport::firstDifference(actual, expected, c.width, c.height), "");
    EXPECT_EQ(testsupport::checkCoverage(actual, c.width, c.height), "");
}

INSTANTIATE_TEST_SUITE_P(Frames, ShaderMirror,
                         ::testing::Values(Case{1216, 768, 1216, 768, false}, Case{1216, 768, 1216, 768, true},
                                           Case{8, 1, 8, 1, false}, Case{64, 16, 64, 16, true},
                                           Case{96, 40, 128, 100, false}, Case{96, 40, 128, 100, true},
                                           Case{1216, 1, 1216, 768, false}, Case{8, 768, 16, 768, false}));

TEST(ShaderMirrorRules, RowFlipTakesTheFrameHeightNotTheTextureHeight) {
    // A 4-row texture packed as a 2-row frame: row 0 takes texture row H - 1 = 1.
    testsupport::RgbaImage image{8, 4, std::vector<std::uint8_t>(8 * 4 * 4)};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) image.at(x, y)[0] = static_cast<std::uint8_t>(10 * y + x);
    }
    auto out = testsupport::sentinelFrameBuffer();
    hmd::client::d3d::mirror::dispatch(makeFrameData(8, 2, false), image.view(), image.view(), out);
    EXPECT_EQ(out[fl::byteOffset(fl::Red, 0, 0, 8)], 10);
    EXPECT_EQ(out[fl::byteOffset(fl::Red, 1, 0, 8)], 0);
    EXPECT_EQ(out[fl::byteOffset(fl::Red, 0, 8 + 3, 8)], 13);  // right eye, pixel 3
    hmd::client::d3d::mirror::dispatch(makeFrameData(8, 2, true), image.view(), image.view(), out);
    EXPECT_EQ(out[fl::byteOffset(fl::Red, 0, 0, 8)], 0);
    EXPECT_EQ(out[fl::byteOffset(fl::Red, 1, 5, 8)], 15);
}

TEST(ShaderMirrorRules, PixelOfTheWorkedExampleLandsWhereTheLayoutSays) {
    // Left-eye column 5, row 10, green; the right eye's pixel W bytes further.
    const std::uint16_t w = 64;
    testsupport::RgbaImage left{w, 16, std::vector<std::uint8_t>(w * 16 * 4)};
    testsupport::RgbaImage right = left;
    left.at(5, 10)[1] = 0x5A;
    right.at(5, 10)[1] = 0xC3;
    auto out = testsupport::sentinelFrameBuffer();
    hmd::client::d3d::mirror::dispatch(makeFrameData(w, 16, true), left.view(), right.view(), out);
    EXPECT_EQ(out[1'867'888 + 112 + 10 * 2 * w + 5], 0x5A);
    EXPECT_EQ(out[1'867'888 + 112 + 10 * 2 * w + 5 + w], 0xC3);
}

TEST(FrameData, HoldsTheFrameAndTheGeometry) {
    const auto d = makeFrameData(1216, 768, true);
    EXPECT_EQ(d.monoImageWidth, 1216u);
    EXPECT_EQ(d.monoImageHeight, 768u);
    EXPECT_EQ(d.stereoImageWidth, 2432u);
    EXPECT_EQ(d.isUpsideDown, 1u);
    EXPECT_EQ(d.packetHeaderSize, 112u);
    EXPECT_EQ(d.channelPacketsSize, 1'867'888u);
    EXPECT_EQ(d.maxRowsPerPacket, 768u);
    EXPECT_EQ(makeFrameData(8, 1, false).isUpsideDown, 0u);
}

// The mirror claims to follow the HLSL line for line; these are the lines that
// carry the layout, and a change to any of them must be made in both.
TEST(ShaderText, CarriesTheMirroredIndexArithmetic) {
    const std::string source(hmd::client::d3d::kSplitterShaderSource);
    for (const char* line : {
             "uint packet = id.y / frame.maxRowsPerPacket;",
             "uint gap = frame.packetHeaderSize * (1 + packet);",
             "uint address = id.y * frame.stereoImageWidth + 4 * id.x + gap;",
             "uint row = frame.isUpsideDown ? id.y : frame.monoImageHeight - 1 - id.y;",
             "uint column = 4 * id.x;",
             "StoreEyeQuad(Texture0, column, row, address, frame.channelPacketsSize);",
             "StoreEyeQuad(Texture1, column, row, address + frame.monoImageWidth, frame.channelPacketsSize);",
             "BufferOut.Store(address + 2 * planeSize, PackQuad(uint4(p0.b, p1.b, p2.b, p3.b)));",
             "[numthreads(1, 1, 1)]",
             "void CSMain(uint3 id : SV_DispatchThreadID)",
         }) {
        EXPECT_NE(source.find(line), std::string::npos) << line;
    }
}

}  // namespace
