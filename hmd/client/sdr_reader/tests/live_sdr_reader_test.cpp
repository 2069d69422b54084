/*
 * Drives a LiveSdrReader the way the sensor-data thread does: serialized records built by the sdr
 * helpers go through rec::dispatch to the reader's handlers. A counter in the new-frame callback
 * shows each publication, and updateFrameData shows what the UI side receives. Tests that inspect
 * pixels run with a GL context and give the frame a texture, which is read back through a
 * framebuffer after upload. The tests cover image assembly from regions, completion of frames from
 * images, blobs and poses, the stream configuration, and the calibration that becomes the camera
 * model.
 */
#include "hmd/client/sdr_reader/live_sdr_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hmd/client/gl/tests/gl_test_context.h"
#include "standins/sdr_records/sdr_records.h"
#include "testsupport/log_capture.h"
#include "utils/gl/error.h"

namespace {

namespace rec = hmd::sensors::recording;
namespace sdr = standins::sdr_records;
using hmd::client::sdr_reader::LiveSdrReader;
using hmd::client::sdr_reader::LiveSdrReaderError;
using hmd::viz::ImageFormat;
using sdr::Bytes;

// A tile's position and size inside the image, in pixels.
struct TileAt {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
};

// One image region of a width x height image of 8-bit pixels (or another tile
// pixel format).
Bytes region(std::int64_t timestamp, bool first, bool last, std::uint16_t width, std::uint16_t height, TileAt at,
             Bytes pixels, std::uint8_t pixelFormat = 1) {
    // The pixel format goes both into the record and into its tile. Format 1 is one byte per
    // pixel; the R16F test shows format 2 taking two bytes per pixel.
    return sdr::cameraImageRegion({.timestamp = timestamp,
                                   .first = first,
                                   .last = last,
                                   .format = pixelFormat,
                                   .tile = sdr::ImageTile{.imageWidth = width,
                                                          .imageHeight = height,
                                                          .pixelFormat = pixelFormat,
                                                          .x = at.x,
                                                          .y = at.y,
                                                          .width = at.width,
                                                          .height = at.height,
                                                          .pixels = std::move(pixels)}});
}

// Every pixel the same value, for checking which region a pixel came from.
Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Values start, start+1, … wrapping past 255, so each pixel's position in a tile shows in the
// output.
Bytes counting(std::size_t n, std::uint8_t start = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

// A reader with a callback counter, fed through the dispatcher.
struct Harness {
    // Declared before reader: members initialise in declaration order, and the callback captures
    // this to bump the count.
    int callbacks = 0;
    LiveSdrReader reader{[this] { ++callbacks; }};
    hmd::viz::CameraFrame frame;

    // The Result is whatever the handler for the record's kind returned.
    core::Result<void> feed(const Bytes& message) { return rec::dispatch(message.data(), message.size(), reader); }
    void feedAll(const std::vector<Bytes>& messages) {
        for (const auto& m : messages) ASSERT_TRUE(feed(m));
    }
    // A stream configuration sets what a frame must contain before it is published, and the
    // timestamp records must come after.
    void configure(const sdr::StreamConfig& config) { ASSERT_TRUE(feed(sdr::streamConfigChange(config))); }
    // updateFrameData takes the wanted format as an int.
    core::Result<void> update(ImageFormat wanted = ImageFormat::R8) {
        return reader.updateFrameData(frame, static_cast<int>(wanted));
    }
    void image(std::int64_t timestamp, std::uint16_t width, std::uint16_t height, const Bytes& pixels,
               std::uint8_t format = 1) {
        feedAll(sdr::imageRegions(timestamp, format, width, height, pixels, 2));
    }
};

// mLog collects log output, so tests can check that failed records were logged.
class LiveSdrReaderTest : public testing::Test, protected Harness {
protected:
    testsupport::LogCapture mLog;
};

// Tests that look at the uploaded image: they need a GL context.
class LiveSdrReaderImageTest : public testsupport::GlTest, protected Harness {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // GlTest can skip when no context is available; the texture must not be created then.
        if (IsSkipped() || HasFatalFailure()) return;
        auto texture = gl::createTexture();
        ASSERT_TRUE(texture);
        // The reader uploads into frame.texture, so each image test starts with one.
        frame.texture = std::move(texture).value();
    }
    void TearDown() override {
        // The texture is released before GlTest's own teardown runs.
        frame.texture.reset();
        GlTest::TearDown();
    }

    // The texture's pixels, row 0 first, read back through a framebuffer.
    template <typename T>
    std::vector<T> texturePixels(GLenum type) {
        auto fbo = gl::createFramebuffer();
        EXPECT_TRUE(fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo->get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.texture.get(), 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        // The size is computed in std::size_t; GL_RED reads back one component per pixel.
        std::vector<T> out(std::size_t{frame.width} * frame.height);
        // Without alignment 1, each row of an odd-width image would be padded to four bytes and no
        // longer match the packed expectations.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(frame.width), static_cast<GLsizei>(frame.height), GL_RED, type,
                     out.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_FALSE(gl::checkError());
        return out;
    }
    Bytes r8Pixels() { return texturePixels<std::uint8_t>(GL_UNSIGNED_BYTE); }
};

// --- Assembly -----------------------------------------------------------

TEST_F(LiveSdrReaderImageTest, ImageOfOddWidthArrivesWhole) {
    // Only HT images are expected, so each completed image is published on its own.
    configure({.htImages = 1});
    const Bytes pixels = counting(5 * 3);
    image(7, 5, 3, pixels);
    // The five-by-three image of bytes 1 to 15 arrives in pieces and is published once, on its
    // last region.
    EXPECT_EQ(callbacks, 1);
    ASSERT_TRUE(update());
    EXPECT_EQ(frame.width, 5u);
    EXPECT_EQ(frame.height, 3u);
    EXPECT_EQ(frame.format, ImageFormat::R8);
    EXPECT_EQ(frame.internalFormat, static_cast<std::uint32_t>(GL_R8));
    EXPECT_EQ(r8Pixels(), pixels);
}

TEST_F(LiveSdrReaderImageTest, RegionsWithoutFirstAreIgnoredAndANewFirstStartsOver) {
    configure({.htImages = 1});
    // No image in progress: a middle and a last region change nothing.
    ASSERT_TRUE(feed(region(1, false, false, 4, 2, {0, 0, 4, 1}, filled(4, 9))));
    ASSERT_TRUE(feed(region(1, false, true, 4, 2, {0, 1, 4, 1}, filled(4, 9))));
    // With no first region, neither record starts an image, so nothing is published.
    EXPECT_EQ(callbacks, 0);

    // Image 2 gets its first row; image 3 starts over before image 2 is done.
    ASSERT_TRUE(feed(region(2, true, false, 4, 2, {0, 0, 4, 1}, filled(4, 0x22))));
    ASSERT_TRUE(feed(region(3, true, false, 4, 2, {0, 1, 4, 1}, filled(4, 0x33))));
    // This last region completes the image that image 3's first region restarted.
    ASSERT_TRUE(feed(region(2, false, true, 4, 2, {2, 0, 2, 1}, filled(2, 0x44))));
    EXPECT_EQ(callbacks, 1);
    // Row 1 holds the 0x33 of image 3's first region. Row 0 was cleared when image 3 started; it
    // is zero apart from the last region's two 0x44 pixels at x 2 and 3, and the 0x22 row is gone.
    ASSERT_TRUE(update());
    // Nothing of image 2 is left in what was published.
    EXPECT_EQ(r8Pixels(), (Bytes{0, 0, 0x44, 0x44, 0x33, 0x33, 0x33, 0x33}));
}

TEST_F(LiveSdrReaderImageTest, TilesReachingPastTheImageAreClipped) {
    configure({.htImages = 1});
    // The first region fills the image with zeros, so the clipped tile's pixels stand out.
    ASSERT_TRUE(feed(region(1, true, false, 4, 3, {0, 0, 4, 3}, filled(12, 0))));
    // A 3x3 tile at (2, 1): only its top-left 2x2 lies inside the image.
    ASSERT_TRUE(feed(region(1, false, true, 4, 3, {2, 1, 3, 3}, counting(9, 1))));
    // The tile's rows, counting 1 to 9, are 1 2 3, 4 5 6 and 7 8 9. Columns x 2–3 and rows y 1–2
    // of the image take the tile's first two columns and rows: 1, 2 and 4, 5.
    ASSERT_TRUE(update());
    EXPECT_EQ(r8Pixels(), (Bytes{0, 0, 0, 0,  //
                                 0, 0, 1, 2,  //
                                 0, 0, 4, 5}));
    // A tile wholly outside copies nothing.
    ASSERT_TRUE(feed(region(2, true, true, 4, 3, {4, 3, 1, 1}, filled(1, 7))));
    ASSERT_TRUE(update());
    EXPECT_EQ(r8Pixels(), Bytes(12, 0));
}

TEST_F(LiveSdrReaderImageTest, WrongPayloadLengthFailsAndTheImageGoesOn) {
    configure({.htImages = 1});
    ASSERT_TRUE(feed(region(1, true, false, 2, 3, {0, 0, 2, 1}, filled(2, 1))));
    // A 2×1 tile of one-byte pixels needs exactly 2 bytes. The three bad records carry 3 bytes, 1
    // byte, and no pixels at all.
    for (const auto& bad : {region(1, false, false, 2, 3, {0, 1, 2, 1}, filled(3, 5)),
                            region(1, false, false, 2, 3, {0, 1, 2, 1}, filled(1, 5)),
                            sdr::cameraImageRegion({.timestamp = 1, .format = 1,
                                                    .tile = sdr::ImageTile{.imageWidth = 2, .imageHeight = 3,
                                                                           .pixelFormat = 1, .y = 1, .width = 2,
                                                                           .height = 1}})}) {
        const auto r = feed(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::errc::invalid_argument);
    }
    // After the refused records the image is still in progress, and rows 1 and 2 complete it.
    ASSERT_TRUE(feed(region(1, false, false, 2, 3, {0, 1, 2, 1}, filled(2, 2))));
    ASSERT_TRUE(feed(region(1, false, true, 2, 3, {0, 2, 2, 1}, filled(2, 3))));
    EXPECT_EQ(callbacks, 1);
    ASSERT_TRUE(update());
    EXPECT_EQ(r8Pixels(), (Bytes{1, 1, 2, 2, 3, 3}));
}

TEST_F(LiveSdrReaderTest, ChangedMetadataAbandonsTheImage) {
    // Each case differs from the first region in one respect. The pixel-format case carries a 2×1
    // tile with 4 bytes, a consistent length at two bytes per pixel, so only the format change
    // causes the refusal.
    configure({.htImages = 1});
    const struct {
        const char* name;
        Bytes next;
    } cases[] = {
        {"width", region(1, false, false, 5, 2, {0, 1, 4, 1}, filled(4, 1))},
        {"height", region(1, false, false, 4, 3, {0, 1, 4, 1}, filled(4, 1))},
        {"pixel format", region(1, false, false, 4, 2, {0, 1, 2, 1}, filled(4, 1), 2)},
        {"unknown pixel format", region(1, false, false, 4, 2, {0, 1, 4, 1}, Bytes{}, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh image, so an abandoned one does not carry into the next.
        ASSERT_TRUE(feed(region(1, true, false, 4, 2, {0, 0, 4, 1}, filled(4, 1))));
        const auto r = feed(c.next);
        EXPECT_EQ(r.error(), std::error_code(LiveSdrReaderError::InvalidImageMetadata));
        // Abandoned: the last region that would have finished it is ignored.
        ASSERT_TRUE(feed(region(1, false, true, 4, 2, {0, 1, 4, 1}, filled(4, 1))));
        // The region after the refusal is a last region with no image in progress, so no case
        // publishes.
        EXPECT_EQ(callbacks, 0);
    }
    // The handler logs the failure with the error's message.
    EXPECT_TRUE(mLog.contains("failed to process camera image region: invalid image metadata"));
}

TEST_F(LiveSdrReaderTest, UnknownPixelFormatOnTheLastRegionFails) {
    configure({.htImages = 1});
    ASSERT_TRUE(feed(region(1, true, false, 4, 2, {0, 0, 4, 1}, filled(4, 1))));
    // Format 3 gets through a middle region's checks but not the last region's, where the pixel
    // format must be known to finish the image.
    const auto r = feed(region(1, false, true, 4, 2, {0, 1, 4, 1}, filled(4, 1), 3));
    EXPECT_EQ(r.error(), std::error_code(LiveSdrReaderError::InvalidImageFormat));
    EXPECT_EQ(callbacks, 0);
    // A first region that is also the last fails the same way.
    EXPECT_EQ(feed(region(2, true, true, 1, 1, {0, 0, 1, 1}, Bytes{}, 0)).error(),
              std::error_code(LiveSdrReaderError::InvalidImageFormat));
    EXPECT_EQ(callbacks, 0);
    // The error enum has its own category with a name and a message per value; a value outside the
    // enum gets a fallback message.
    EXPECT_EQ(std::error_code(LiveSdrReaderError::InvalidImageFormat).category().name(), std::string("live SDR reader"));
    EXPECT_EQ(std::error_code(LiveSdrReaderError::InvalidImageFormat).message(), "invalid image format");
    EXPECT_EQ(std::error_code(static_cast<LiveSdrReaderError>(7)).message(), "unknown live SDR reader error");
}

TEST_F(LiveSdrReaderTest, ZeroAndOversizedImagesAreRefusedBeforeAllocation) {
    configure({.htImages = 1});
    const struct {
        std::uint16_t width, height;
    } refused[] = {{0, 4}, {4, 0}, {0, 0}, {4097, 1}, {1, 4097}, {65535, 65535}};
    for (const auto& size : refused) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        const auto r = feed(region(1, true, true, size.width, size.height, {0, 0, 0, 0}, Bytes{}));
        EXPECT_EQ(r.error(), std::error_code(LiveSdrReaderError::InvalidImageMetadata));
    }
    EXPECT_EQ(callbacks, 0);
    // Exactly 4096 is accepted. A single region that is both first and last publishes the image,
    // even though its second row was never written.
    ASSERT_TRUE(feed(region(2, true, true, 4096, 2, {0, 0, 4096, 1}, filled(4096, 3))));
    EXPECT_EQ(callbacks, 1);
}

// --- Completion ---------------------------------------------------------

TEST_F(LiveSdrReaderImageTest, BlobsBeforeTheImageWaitForIt) {
    // With blobs expected too, the image completes the frame only when the blobs for the same
    // timestamp are already there.
    configure({.htImages = 1, .blobs = 1});
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(5, {{1, 2}, {3, 4}})));
    EXPECT_EQ(callbacks, 0);
    ASSERT_TRUE(feed(region(5, true, false, 2, 2, {0, 0, 2, 1}, filled(2, 8))));
    EXPECT_EQ(callbacks, 0);
    ASSERT_TRUE(feed(region(5, false, true, 2, 2, {0, 1, 2, 1}, filled(2, 9))));
    EXPECT_EQ(callbacks, 1);
    ASSERT_TRUE(update());
    EXPECT_EQ(frame.width, 2u);
    ASSERT_EQ(frame.blobs.size(), 2u);
    EXPECT_EQ(frame.blobs[1].x, 3);
    EXPECT_EQ(frame.blobs[1].y, 4);
    EXPECT_EQ(r8Pixels(), (Bytes{8, 8, 9, 9}));
}

TEST_F(LiveSdrReaderImageTest, EachImageIsPublishedWhenOnlyImagesAreExpected) {
    configure({.htImages = 1});
    image(1, 3, 1, Bytes{1, 2, 3});
    ASSERT_TRUE(update());
    // The texture name is kept to tell whether the next upload reused it.
    const GLuint texture = frame.texture.get();
    image(2, 3, 1, Bytes{4, 5, 6});
    EXPECT_EQ(callbacks, 2);
    ASSERT_TRUE(update());
    EXPECT_EQ(r8Pixels(), (Bytes{4, 5, 6}));
    EXPECT_EQ(frame.texture.get(), texture) << "same size and format: uploaded in place";
    // Nothing new: the frame stays as it is.
    ASSERT_TRUE(update());
    EXPECT_EQ(r8Pixels(), (Bytes{4, 5, 6}));
    image(3, 2, 1, Bytes{7, 8});
    ASSERT_TRUE(update());
    EXPECT_NE(frame.texture.get(), texture) << "a new size needs a new texture";
    EXPECT_EQ(r8Pixels(), (Bytes{7, 8}));
}

TEST_F(LiveSdrReaderImageTest, FrameOfAnotherFormatIsSkipped) {
    // Both frames get published, one with an R8 image and one with an R16F image.
    configure({.htImages = 1, .blobs = 1});
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(1, {{1, 1}})));
    image(1, 2, 1, Bytes{10, 20});
    ASSERT_TRUE(update());
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(2, {{2, 2}, {3, 3}})));
    const Bytes half{0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38};  // 1.0, -2.0, 0.5
    image(2, 3, 1, half, 2);
    EXPECT_EQ(callbacks, 2);

    // Asked for R8, the reader keeps the R8 frame and skips the newer R16F one.
    ASSERT_TRUE(update(ImageFormat::R8));
    EXPECT_EQ(frame.format, ImageFormat::R8);
    EXPECT_EQ(frame.width, 2u);
    EXPECT_EQ(frame.blobs.size(), 1u);
    EXPECT_EQ(r8Pixels(), (Bytes{10, 20}));

    // The skipped frame is still handed over once its own format is asked for.
    ASSERT_TRUE(update(ImageFormat::R16F));
    EXPECT_EQ(frame.format, ImageFormat::R16F);
    EXPECT_EQ(frame.width, 3u);
    EXPECT_EQ(frame.internalFormat, static_cast<std::uint32_t>(GL_R16F));
    EXPECT_EQ(frame.blobs.size(), 2u);
    EXPECT_EQ(texturePixels<float>(GL_FLOAT), (std::vector<float>{1.0f, -2.0f, 0.5f}));
}

TEST_F(LiveSdrReaderTest, NothingIsPublishedBeforeAStreamConfiguration) {
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(5, {{1, 2}})));
    ASSERT_TRUE(feed(sdr::visualPoseUpdate({.timestamp = 5, .secondPosition = {{1, 2, 3}},
                                            .secondRotation = {{1, 0, 0, 0}}})));
    // Without a configuration nothing is expected, so even complete data publishes nothing.
    feedAll(sdr::imageRegions(5, 1, 2, 2, filled(4, 1), 1));
    EXPECT_EQ(callbacks, 0);
    // The frame is preset so the test can show that an update with nothing to hand over clears
    // blobs and pose.
    frame.blobs = {{9, 9}};
    frame.pose = hmd::viz::Pose{};
    ASSERT_TRUE(update());
    EXPECT_EQ(frame.width, 0u);
    EXPECT_TRUE(frame.blobs.empty());
    EXPECT_FALSE(frame.pose);
    EXPECT_FALSE(frame.cameraModel);
}

// Frames without an image have no image format: a source asked for format 0
// hands them over.
TEST_F(LiveSdrReaderTest, RecordsAtOrBeforeThePublishedTimestampAreIgnored) {
    configure({.blobs = 1});
    // The frame at 10 is complete and published, which makes 10 the timestamp later records must
    // exceed.
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(10, {{1, 1}})));
    EXPECT_EQ(callbacks, 1);
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(10, {{2, 2}})));
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(9, {{3, 3}})));
    EXPECT_EQ(callbacks, 1);
    ASSERT_TRUE(update(ImageFormat::None));
    ASSERT_EQ(frame.blobs.size(), 1u);
    EXPECT_EQ(frame.blobs[0].x, 1);
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(11, {{4, 4}})));
    EXPECT_EQ(callbacks, 2);
    ASSERT_TRUE(update(ImageFormat::None));
    EXPECT_EQ(frame.blobs[0].x, 4);
}

TEST_F(LiveSdrReaderTest, AnOlderIncompleteFrameIsDroppedWhenANewerOneIsPublished) {
    configure({.blobs = 1, .poses = 1});
    // Blobs and poses are both expected. Blobs at 6 and the pose at 6 complete frame 6, which is
    // published.
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(5, {{5, 5}})));
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(6, {{6, 6}})));
    ASSERT_TRUE(feed(sdr::visualPoseUpdate({.timestamp = 6})));
    EXPECT_EQ(callbacks, 1);
    // The pose for 5 is at or before the published 6, so it completes nothing.
    ASSERT_TRUE(feed(sdr::visualPoseUpdate({.timestamp = 5})));
    EXPECT_EQ(callbacks, 1);
    // Asked for blobs alone from time 0 on, frame 5 would now be complete and
    // the newest pending frame: the next publication shows it is gone.
    configure({.blobs = 1});
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(4, {{4, 4}})));
    EXPECT_EQ(callbacks, 2);
    ASSERT_TRUE(update(ImageFormat::None));
    ASSERT_EQ(frame.blobs.size(), 1u);
    EXPECT_EQ(frame.blobs[0].x, 4);
}

TEST_F(LiveSdrReaderTest, MoreThanEightPendingFramesAreTrimmed) {
    configure({.htImages = 1, .blobs = 1});
    // Images are expected too, so these ten blob frames all stay pending.
    for (std::int64_t ts = 1; ts <= 10; ++ts) ASSERT_TRUE(feed(sdr::cameraBlobFrame(ts, {{1, 1}})));
    EXPECT_EQ(callbacks, 0);
    // Frames 1 and 2 went when the ninth and tenth arrived; frame 1's image
    // finds no blobs and is itself trimmed as the ninth pending frame.
    feedAll(sdr::imageRegions(1, 1, 1, 1, Bytes{1}, 1));
    feedAll(sdr::imageRegions(2, 1, 1, 1, Bytes{1}, 1));
    EXPECT_EQ(callbacks, 0);
    // Frame 3 is now the oldest surviving pending frame, and its image completes it.
    feedAll(sdr::imageRegions(3, 1, 1, 1, Bytes{1}, 1));
    EXPECT_EQ(callbacks, 1);
}

TEST_F(LiveSdrReaderTest, PosesArriveAsTheSecondOfThePair) {
    configure({.poses = 1});
    // The pose record's four rotation values are taken as w, x, y, z, and only the second pose of
    // the pair reaches the frame.
    ASSERT_TRUE(feed(sdr::visualPoseUpdate({.timestamp = 1,
                                            .firstPosition = {{9, 9, 9}},
                                            .firstRotation = {{1, 0, 0, 0}},
                                            .secondPosition = {{1, 2, 3}},
                                            .secondRotation = {{0.5f, 0.1f, 0.2f, 0.3f}}})));
    ASSERT_TRUE(update(ImageFormat::None));
    ASSERT_TRUE(frame.pose);
    EXPECT_EQ(frame.pose->rotation.x, 0.1f);
    EXPECT_EQ(frame.pose->rotation.y, 0.2f);
    EXPECT_EQ(frame.pose->rotation.z, 0.3f);
    EXPECT_EQ(frame.pose->rotation.w, 0.5f);
    EXPECT_EQ(frame.pose->position.z, 3);
    // A second pose without its rotation is absent.
    ASSERT_TRUE(feed(sdr::visualPoseUpdate({.timestamp = 2, .secondPosition = {{1, 2, 3}}})));
    EXPECT_EQ(callbacks, 2);
    ASSERT_TRUE(update(ImageFormat::None));
    EXPECT_FALSE(frame.pose);
}

// --- Configuration ------------------------------------------------------

TEST_F(LiveSdrReaderTest, ImageScaleFollowsCameraModeAndShift) {
    const struct {
        std::uint8_t mode, shift;
        float scale;
    } steps[] = {{2, 1, 0.5f}, {0, 3, 0.5f}, {4, 5, 0.5f}, {1, 33, 0.5f}, {3, 4, 1.0f / 16}, {1, 0, 1.0f}};
    // Each step uses a newer timestamp, so its blob frame is published and carries the scale of
    // the configuration just applied.
    std::int64_t ts = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(s.mode) << " shift " << int(s.shift));
        configure({.blobs = 1, .cameraMode = s.mode, .scaleShift = s.shift});
        ASSERT_TRUE(feed(sdr::cameraBlobFrame(++ts, {{1, 1}})));
        ASSERT_TRUE(update(ImageFormat::None));
        EXPECT_EQ(frame.imageScale, s.scale);
    }
}

TEST_F(LiveSdrReaderTest, StreamConfigurationSetsWhatIsExpected) {
    // The TT camera's images come without blobs and poses.
    configure({.timestamp = 100, .blobs = 1, .poses = 1, .ttImages = 1});
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(101, {{1, 1}})));
    ASSERT_TRUE(feed(sdr::visualPoseUpdate({.timestamp = 101})));
    EXPECT_EQ(callbacks, 0);
    feedAll(sdr::imageRegions(100, 1, 1, 1, Bytes{1}, 1));  // not after the configuration's time
    EXPECT_EQ(callbacks, 0);
    // At 101 the image joins the blobs and pose already waiting, and the frame is published.
    feedAll(sdr::imageRegions(101, 1, 1, 1, Bytes{1}, 1));
    EXPECT_EQ(callbacks, 1);

    // Records not after a new configuration's time are ignored.
    configure({.timestamp = 300, .blobs = 1, .poses = 1});
    // Records at 250 fall before the new configuration's time 300 and are dropped.
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(250, {{1, 1}})));
    ASSERT_TRUE(feed(sdr::visualPoseUpdate({.timestamp = 250})));
    EXPECT_EQ(callbacks, 1);
    ASSERT_TRUE(feed(sdr::cameraBlobFrame(301, {{1, 1}})));
    ASSERT_TRUE(feed(sdr::visualPoseUpdate({.timestamp = 301})));
    EXPECT_EQ(callbacks, 2);
}

TEST_F(LiveSdrReaderTest, CalibrationBecomesTheCameraModel) {
    // A calibration needs no stream configuration to become the camera model.
    ASSERT_TRUE(feed(sdr::trackerCalibration({})));
    ASSERT_TRUE(update());
    ASSERT_TRUE(frame.cameraModel);
    // No camera pose: a half turn about x, in single precision.
    EXPECT_EQ(frame.cameraModel->rotation.x, 1.0f);
    EXPECT_EQ(frame.cameraModel->rotation.y, 0.0f);
    EXPECT_EQ(frame.cameraModel->rotation.z, 0.0f);
    EXPECT_NEAR(frame.cameraModel->rotation.w, -4.37e-8f, 1e-9f);
    EXPECT_LT(frame.cameraModel->rotation.w, 0.0f);
    EXPECT_EQ(frame.cameraModel->position.x, 0.0f);
    EXPECT_EQ(frame.cameraModel->lens.distortionScale, 1.0f);  // no lens: the default

    // The pose's seven values read as a w, x, y, z rotation, then a position.
    ASSERT_TRUE(feed(sdr::trackerCalibration(
        {.cameraPose = {{0.5f, 0.1f, 0.2f, 0.3f, 4, 5, 6}},
         .htCamera = sdr::LensCalibration{.principalPoint = sdr::Vec2{320, 240}, .distortionScale = 2}})));
    ASSERT_TRUE(update());
    const auto model = *frame.cameraModel;
    EXPECT_EQ(model.rotation.x, 0.1f);
    EXPECT_EQ(model.rotation.w, 0.5f);
    EXPECT_EQ(model.position.z, 6);
    EXPECT_EQ(model.lens.distortionScale, 2);
    EXPECT_EQ(model.lens.principalPoint[0], 320);

    // Distortion scale 0: refused, logged, and the previous model stays.
    const auto r = feed(sdr::trackerCalibration(
        {.cameraPose = {{1, 0, 0, 0, 0, 0, 0}}, .htCamera = sdr::LensCalibration{.distortionScale = 0.0f}}));
    EXPECT_EQ(r.error(), std::errc::invalid_argument);
    EXPECT_TRUE(mLog.contains("failed to set HT camera lens intrinsics"));
    ASSERT_TRUE(update());
    EXPECT_EQ(frame.cameraModel->position.z, 6);
    EXPECT_EQ(frame.cameraModel->lens.distortionScale, 2);
}

TEST_F(LiveSdrReaderTest, KindsNamedWithoutATableAreIgnored) {
    configure({.htImages = 1, .blobs = 1, .poses = 1});
    for (auto type : {sdr::kTrackerCalibration, sdr::kCameraBlobFrame, sdr::kCameraImageRegion,
                      sdr::kStreamConfigChange, sdr::kVisualPoseUpdate}) {
        EXPECT_TRUE(feed(sdr::recordWithoutTable(type)));
    }
    // A region with no tile is ignored too, so nothing is published.
    EXPECT_TRUE(feed(sdr::cameraImageRegion({.timestamp = 1, .first = true, .last = true})));
    EXPECT_EQ(callbacks, 0);
    ASSERT_TRUE(update());
    // The tableless calibration set no camera model.
    EXPECT_FALSE(frame.cameraModel);
}

TEST(LiveSdrReader, NeedsACallback) {
    // An empty callback is refused when the reader is built.
    EXPECT_THROW(LiveSdrReader(std::function<void()>{}), std::invalid_argument);
    // Destroyed through either base.
    std::unique_ptr<hmd::viz::CameraVisualizer::DataSource> asSource = std::make_unique<LiveSdrReader>([] {});
    std::unique_ptr<rec::SensorDataProcessor> asProcessor = std::make_unique<LiveSdrReader>([] {});
}

}  // namespace
