/*
 * Checks GLTextureSplitter against the CPU reference packer fl::packFrame. Two eye textures are
 * uploaded in the application context and packed on the GPU into a frame packet buffer. That
 * buffer is read back on a separate thread in the splitter's hidden context and compared byte for
 * byte with what the reference writes into a buffer filled with the same sentinel bytes. The
 * application context stays current on the test thread, and the default 16 x 16 splitter's hidden
 * context shares with the application's window, so textures and buffers made on either side are
 * seen by both. The calls run in a sender's order: kickOffPacketPrep leaves a fence, the sender
 * thread runs waitAndMap and finishSend, and the producer unmaps afterwards.
 */
#include "hmd/client/gl/gl_texture_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "hmd/client/frame_layout.h"
#include "hmd/client/gl/tests/gl_test_context.h"
#include "testsupport/frame_images.h"
#include "testsupport/log_capture.h"
#include "utils/gl/error.h"

namespace {

namespace fl = hmd::client::frame_layout;
using hmd::client::gl::Context;
using hmd::client::gl::GlfwContext;
using hmd::client::gl::GLTextureSplitter;
using FramePacketBuffer = GLTextureSplitter::FramePacketBuffer;
using testsupport::kFrameSentinel;

// The hidden context with a flag that tells when the splitter has destroyed it.
class TrackedContext final : public Context {
public:
    // Forwards each call to the wrapped GlfwContext and sets *destroyed in its destructor. The
    // flag must outlive the splitter; it lets a test see that the context was dropped even when
    // creation fails.
    TrackedContext(GlfwContext context, bool* destroyed) : mContext(std::move(context)), mDestroyed(destroyed) {}
    ~TrackedContext() override { *mDestroyed = true; }
    core::Result<void> makeCurrent() override { return mContext.makeCurrent(); }
    core::Result<void> makeUncurrent() override { return mContext.makeUncurrent(); }
    ReleaseFunction getReleaseFunction() override { return mContext.getReleaseFunction(); }

private:
    GlfwContext mContext;
    bool* mDestroyed;
};

// Makes a one-level immutable 2D texture of internalFormat and fills it from RGBA pixels of the
// given type. The texture binding is left at 0.
gl::Texture uploadTexture(GLenum internalFormat, GLenum type, std::uint32_t width, std::uint32_t height,
                          const void* pixels) {
    auto texture = gl::createTexture();
    glBindTexture(GL_TEXTURE_2D, texture->get());
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, type,
                    pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return std::move(texture).value();
}
// Rows go in from the first, so image row 0 becomes texture row 0, which is what the flip checks
// count from.
gl::Texture uploadTexture(const testsupport::RgbaImage& image) {
    return uploadTexture(GL_RGBA8, GL_UNSIGNED_BYTE, image.width, image.height, image.pixels.data());
}

class GlSplitterTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // 16 x 16 is the work-group shape most tests use. Tests that need other shapes build their
        // own splitters.
        auto splitter = makeSplitter(16, 16);
        ASSERT_TRUE(splitter) << splitter.error().message();
        mSplitter.emplace(std::move(splitter).value());
    }
    void TearDown() override {
        // The splitter and its hidden context go while the application context they share with
        // still exists and is current on this thread.
        mSplitter.reset();
        GlTest::TearDown();
    }

    core::Result<GLTextureSplitter> makeSplitter(int groupWidth, int groupHeight, bool* destroyed = nullptr) {
        // Sharing with the application window is what lets the splitter read the textures uploaded
        // in the application context.
        auto hidden = GlfwContext::create(appWindow());
        if (!hidden) return hidden.error();
        std::unique_ptr<Context> context;
        if (destroyed) {
            context = std::make_unique<TrackedContext>(std::move(hidden).value(), destroyed);
        } else {
            context = std::make_unique<GlfwContext>(std::move(hidden).value());
        }
        // create takes ownership of the context. The failure tests check through TrackedContext
        // that it is destroyed even when create fails.
        return GLTextureSplitter::create(std::move(context), groupWidth, groupHeight);
    }

    FramePacketBuffer sentinelBuffer() {
        FramePacketBuffer buffer;
        EXPECT_TRUE(mSplitter->createFramePacketBuffer(buffer));
        // The whole buffer is filled with the sentinel, so any byte the packing does not write
        // still reads as the sentinel afterwards.
        const auto sentinel = testsupport::sentinelFrameBuffer();
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.buffer());
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(sentinel.size()), sentinel.data());
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return buffer;
    }

    // The frame sender's side: on its own thread, in the hidden context, wait for
    // the packing, map, copy out and finish; then the producer unmaps.
    std::vector<std::uint8_t> sendAndRead(GLTextureSplitter& splitter, FramePacketBuffer& buffer) {
        std::vector<std::uint8_t> bytes;
        std::string failure;
        // The lambda captures by reference, and the join before returning keeps bytes, failure and
        // buffer alive while it runs. The hidden context is current on this thread only and is
        // made uncurrent before the thread ends.
        std::thread([&] {
            if (auto r = splitter.makeContextCurrent(); !r) {
                failure = "makeContextCurrent: " + r.error().message();
                return;
            }
            auto mapped = splitter.waitAndMap(buffer);
            if (mapped) {
                // Copies exactly kFrameBufferSize bytes, the size every packed frame is compared
                // at.
                bytes.assign(*mapped, *mapped + fl::kFrameBufferSize);
            } else {
                failure = "waitAndMap: " + mapped.error().message();
            }
            EXPECT_FALSE(gl::checkError());
            // finishSend must clear the fence, as the next check expects, so the same buffer can
            // take another frame.
            EXPECT_TRUE(splitter.finishSend(buffer));
            EXPECT_FALSE(buffer.hasFence());
            EXPECT_TRUE(splitter.makeContextUncurrent());
        }).join();
        EXPECT_EQ(failure, "");
        // The producer unmaps on the test thread, with the application context current, only after
        // the sender thread has joined.
        EXPECT_TRUE(splitter.unmapFramePacketBuffer(buffer));
        EXPECT_FALSE(gl::checkError());
        return bytes;
    }

    std::vector<std::uint8_t> pack(GLuint left, GLuint right, std::uint32_t w, std::uint32_t h, bool upsideDown,
                                   GLTextureSplitter* splitter = nullptr) {
        if (!splitter) splitter = &*mSplitter;
        FramePacketBuffer buffer = sentinelBuffer();
        const auto r = splitter->kickOffPacketPrep(left, right, static_cast<std::uint16_t>(w),
                                                   static_cast<std::uint16_t>(h), false, upsideDown, buffer);
        EXPECT_TRUE(r) << r.error().message();
        // A successful kickoff leaves a fence on the buffer for waitAndMap to wait on.
        EXPECT_TRUE(buffer.hasFence());
        return sendAndRead(*splitter, buffer);
    }

    // Packs patterned textures on the GPU and with the CPU reference, and compares
    // the two sentinel-filled buffers byte for byte.
    void expectSameAsReference(std::uint32_t w, std::uint32_t h, bool upsideDown, std::uint32_t textureWidth,
                               std::uint32_t textureHeight, GLTextureSplitter* splitter = nullptr) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << " from " << textureWidth << " x " << textureHeight
                                        << (upsideDown ? ", upside down" : ""));
        // The two eyes get different patterns (11 and 12), so a swapped or mixed-up eye shows as a
        // difference.
        const auto left = testsupport::patternImage(textureWidth, textureHeight, 11);
        const auto right = testsupport::patternImage(textureWidth, textureHeight, 12);
        const auto leftTexture = uploadTexture(left);
        const auto rightTexture = uploadTexture(right);
        const auto actual = pack(leftTexture.get(), rightTexture.get(), w, h, upsideDown, splitter);
        auto expected = testsupport::sentinelFrameBuffer();
        // The reference packs into its own sentinel-filled buffer, so the comparison also covers
        // the bytes neither side should touch.
        ASSERT_TRUE(fl::packFrame(left.view(), right.view(), w, h, upsideDown, expected));
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_EQ(testsupport::firstDifference(actual, expected, w, h), "");
        EXPECT_EQ(testsupport::checkCoverage(actual, w, h), "");
    }

    std::optional<GLTextureSplitter> mSplitter;
};

TEST_F(GlSplitterTest, FullFrameEqualsTheCpuReference) {
    // 1216 x 768 is the largest size accepted here. A frame 8 pixels wider or 1 row taller is
    // refused further down.
    expectSameAsReference(1216, 768, false, 1216, 768);
    expectSameAsReference(1216, 768, true, 1216, 768);
}

TEST_F(GlSplitterTest, OddSizesWriteEveryPixelAndNothingElse) {
    // Neither the quads of a row nor the rows fill whole 16 x 16 groups.
    const struct {
        std::uint32_t w, h;
    } sizes[] = {{1208, 600}, {8, 1}, {24, 17}, {1216, 13}, {40, 768}};
    for (const auto& s : sizes) expectSameAsReference(s.w, s.h, false, s.w, s.h);
    expectSameAsReference(1208, 600, true, 1208, 600);
}

TEST_F(GlSplitterTest, TexturesLargerThanTheFrame) {
    // The flip counts from the texture's own height; columns beyond W are not read.
    expectSameAsReference(40, 20, false, 64, 32);
    expectSameAsReference(40, 20, true, 64, 32);
}

TEST_F(GlSplitterTest, OtherWorkGroupShapes) {
    const struct {
        int w, h;
    } shapes[] = {{1, 1}, {64, 4}, {4, 64}, {32, 32}};
    // Each shape gets its own splitter, so the packed bytes must not depend on any one group size,
    // including 1 x 1 and elongated groups.
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << "work group " << shape.w << " x " << shape.h);
        auto splitter = makeSplitter(shape.w, shape.h);
        ASSERT_TRUE(splitter) << splitter.error().message();
        expectSameAsReference(1208, 600, false, 1208, 600, &*splitter);
    }
}

TEST_F(GlSplitterTest, WorkedExamplesOfTheLayout) {
    // Left-eye pixel (5, 10) of the green plane; the right eye's is W bytes on.
    const std::uint32_t w = 1216, h = 768;
    for (const bool upsideDown : {false, true}) {
        SCOPED_TRACE(upsideDown ? "upside down" : "not upside down");
        auto left = testsupport::patternImage(w, h, 1);
        auto right = testsupport::patternImage(w, h, 2);
        // When the texture is as tall as the frame, a plain pack gives output row 10 from texture
        // row h - 1 - 10 = 757, and a flipped pack gives it from texture row 10. Either way the
        // marked byte lands in output row 10.
        const std::uint32_t textureRow = upsideDown ? 10 : h - 1 - 10;
        // Index [1] is the green channel, and the values 0x42 and 0x43 tell the two eyes apart.
        left.at(5, textureRow)[1] = 0x42;
        right.at(5, textureRow)[1] = 0x43;
        const auto l = uploadTexture(left), r = uploadTexture(right);
        const auto bytes = pack(l.get(), r.get(), w, h, upsideDown);
        // 5'603'664 is three times the 1'867'888 step to the green plane.
        ASSERT_EQ(bytes.size(), 5'603'664u);
        // Worked index: 1'867'888 for the green plane, plus 112, plus 10 x 2432 for row 10 (a row
        // holds both eyes, 2 x 1216), plus column 5. The right eye's byte is 1216 further on.
        EXPECT_EQ(bytes[1'867'888 + 112 + 10 * 2432 + 5], 0x42);
        EXPECT_EQ(bytes[1'867'888 + 112 + 10 * 2432 + 5 + 1216], 0x43);
    }

    // Without the flag, output row 0 takes the last texture row and row H - 1
    // takes row T - H; with it, output row y takes texture row y.
    const std::uint32_t tw = 16, th = 10, fw = 16, fh = 4;
    testsupport::RgbaImage image = testsupport::patternImage(tw, th, 5);
    // Column 3 of the red channel holds 0x20 plus its texture row, so each output byte tells which
    // row it was read from.
    for (std::uint32_t y = 0; y < th; ++y) image.at(3, y)[0] = static_cast<std::uint8_t>(0x20 + y);
    const auto texture = uploadTexture(image);
    // In this small frame a row is 2 x fw = 32 bytes, with the left eye first.
    const auto plain = pack(texture.get(), texture.get(), fw, fh, false);
    const auto flipped = pack(texture.get(), texture.get(), fw, fh, true);
    ASSERT_EQ(plain.size(), 5'603'664u);
    ASSERT_EQ(flipped.size(), 5'603'664u);
    EXPECT_EQ(plain[112 + 3], 0x20 + 9);             // row 0 <- texture row 9
    EXPECT_EQ(plain[112 + 3 * 32 + 3], 0x20 + 6);    // row 3 <- texture row 10 - 4
    EXPECT_EQ(plain[112 + 3 * 32 + 16 + 3], 0x20 + 6);  // and the right eye alike
    EXPECT_EQ(flipped[112 + 3], 0x20 + 0);
    EXPECT_EQ(flipped[112 + 3 * 32 + 3], 0x20 + 3);
}

TEST_F(GlSplitterTest, NormalisedValuesAreRoundedToTheNearestByte) {
    const std::uint32_t w = 8, h = 1;
    // Worked rounding: 0.5 x 255 = 127.5 rounds up to 128, 127.4 to 127 and 127.6 to 128, while
    // 2.0 and -1.0 are clamped to 255 and 0.
    const float values[8] = {128.0f / 255.0f, 0.5f, 127.4f / 255.0f, 127.6f / 255.0f, 1.0f, 0.0f, 2.0f, -1.0f};
    const std::uint8_t bytes[8] = {128, 128, 127, 128, 255, 0, 255, 0};
    std::vector<float> pixels(w * h * 4, 0.0f);
    for (std::uint32_t x = 0; x < w; ++x) {
        pixels[x * 4 + 0] = values[x];
        // Green runs through the values backwards, so a mix-up of channels cannot pass.
        pixels[x * 4 + 1] = values[7 - x];
        pixels[x * 4 + 2] = values[x];
    }
    const auto texture = uploadTexture(GL_RGBA32F, GL_FLOAT, w, h, pixels.data());
    const auto actual = pack(texture.get(), texture.get(), w, h, false);
    ASSERT_EQ(actual.size(), 5'603'664u);
    for (std::uint32_t x = 0; x < w; ++x) {
        // In row 0 of the red plane the left eye sits at 112 + x and the right eye w bytes further
        // on. The green plane starts 1'867'888 bytes further still.
        EXPECT_EQ(actual[112 + x], bytes[x]) << x;
        EXPECT_EQ(actual[112 + w + x], bytes[x]) << x;
        EXPECT_EQ(actual[1'867'888 + 112 + x], bytes[7 - x]) << x;
    }
    auto expected = testsupport::sentinelFrameBuffer();
    // The reference reads the same floats, so the GPU's rounding must match the CPU's to the byte.
    const fl::EyeImageF image{pixels.data(), w, h, w * 4};
    ASSERT_TRUE(fl::packFrame(image, image, w, h, false, expected));
    EXPECT_EQ(testsupport::firstDifference(actual, expected, w, h), "");
}

TEST_F(GlSplitterTest, FramesTheLayoutCannotHoldAreRefusedBeforeAnyGpuWork) {
    const auto image = testsupport::patternImage(16, 16, 0);
    const auto texture = uploadTexture(image);
    FramePacketBuffer buffer = sentinelBuffer();
    const struct {
        std::uint16_t w, h;
    } sizes[] = {{1224, 768}, {1216, 769}, {1212, 8}, {12, 8}, {65535, 1}, {8, 65535}};
    testsupport::LogCapture capture;
    for (const auto& s : sizes) {
        const auto r = mSplitter->kickOffPacketPrep(texture.get(), texture.get(), s.w, s.h, false, false, buffer);
        EXPECT_EQ(r.error(), std::make_error_code(std::errc::invalid_argument)) << s.w << " x " << s.h;
        // A refused frame gets no fence, logs nothing and leaves no GL error.
        EXPECT_FALSE(buffer.hasFence());
    }
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_FALSE(gl::checkError());
    std::vector<std::uint8_t> contents;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.buffer());
    const auto* mapped = static_cast<const std::uint8_t*>(
        glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, fl::kFrameBufferSize, GL_MAP_READ_BIT));
    ASSERT_NE(mapped, nullptr);
    contents.assign(mapped, mapped + fl::kFrameBufferSize);
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // Every byte still holds the sentinel, so nothing was written for any of the refused sizes.
    EXPECT_EQ(std::count(contents.begin(), contents.end(), kFrameSentinel), static_cast<long>(contents.size()));

    // A record without a buffer is refused as well.
    FramePacketBuffer none;
    EXPECT_EQ(mSplitter->kickOffPacketPrep(texture.get(), texture.get(), 16, 16, false, false, none).error(),
              std::make_error_code(std::errc::invalid_argument));
}

TEST_F(GlSplitterTest, EmptyFrameWritesNothing) {
    const auto texture = uploadTexture(testsupport::patternImage(8, 8, 0));
    // A 0 x 0 frame is accepted and packs without error. checkCoverage is then asked about an
    // empty frame.
    const auto bytes = pack(texture.get(), texture.get(), 0, 0, false);
    ASSERT_EQ(bytes.size(), 5'603'664u);
    EXPECT_EQ(testsupport::checkCoverage(bytes, 0, 0), "");
}

TEST_F(GlSplitterTest, ConsecutiveFramesReuseOneBuffer) {
    const std::uint32_t w = 64, h = 48;
    const auto a = testsupport::patternImage(w, h, 21), b = testsupport::patternImage(w, h, 22);
    const auto ta = uploadTexture(a), tb = uploadTexture(b);
    FramePacketBuffer buffer = sentinelBuffer();
    // Frames alternate between the two textures and turn the flip on from the third frame, all
    // through one buffer whose fence finishSend cleared the time before.
    for (int frame = 0; frame < 4; ++frame) {
        const auto& image = frame % 2 ? b : a;
        const auto& texture = frame % 2 ? tb : ta;
        ASSERT_TRUE(mSplitter->kickOffPacketPrep(texture.get(), texture.get(), w, h, false, frame >= 2, buffer));
        const auto actual = sendAndRead(*mSplitter, buffer);
        auto expected = testsupport::sentinelFrameBuffer();
        ASSERT_TRUE(fl::packFrame(image.view(), image.view(), w, h, frame >= 2, expected));
        EXPECT_EQ(testsupport::firstDifference(actual, expected, w, h), "") << "frame " << frame;
    }
}

TEST_F(GlSplitterTest, WaitWithoutAPackedFrameFails) {
    FramePacketBuffer buffer = sentinelBuffer();
    testsupport::LogCapture capture;
    // No kickoff has left a fence on the buffer, so waitAndMap refuses it with invalid_argument
    // and logs one line.
    const auto mapped = mSplitter->waitAndMap(buffer);
    EXPECT_EQ(mapped.error(), std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(GlSplitterTest, MappingABufferThatIsStillMappedFailsWithTheGlCode) {
    const auto texture = uploadTexture(testsupport::patternImage(8, 8, 0));
    FramePacketBuffer buffer = sentinelBuffer();
    ASSERT_TRUE(mSplitter->kickOffPacketPrep(texture.get(), texture.get(), 8, 8, false, false, buffer));
    ASSERT_TRUE(mSplitter->waitAndMap(buffer));
    testsupport::LogCapture capture;
    // The buffer is still mapped from the call above, so GL refuses a second map, and its
    // InvalidOperation code is what comes back.
    const auto again = mSplitter->waitAndMap(buffer);
    EXPECT_EQ(again.error(), std::error_code(gl::Error::InvalidOperation));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("] error mapping frame packet buffer: invalid operation"), std::string::npos)
        << lines[0].text;
    // finishSend and the unmap still succeed afterwards and leave no GL error behind.
    EXPECT_TRUE(mSplitter->finishSend(buffer));
    EXPECT_TRUE(mSplitter->unmapFramePacketBuffer(buffer));
    EXPECT_FALSE(gl::checkError());
}

TEST_F(GlSplitterTest, BadWorkGroupSizesDestroyTheContext) {
    const struct {
        int w, h;
    } sizes[] = {{3, 16}, {0, 16}, {16, 0}, {-16, 16}, {16, 6}, {16, 3}};
    testsupport::LogCapture capture;
    for (const auto& s : sizes) {
        bool destroyed = false;
        const auto splitter = makeSplitter(s.w, s.h, &destroyed);
        EXPECT_EQ(splitter.error(), std::make_error_code(std::errc::invalid_argument)) << s.w << " x " << s.h;
        EXPECT_TRUE(destroyed) << s.w << " x " << s.h;
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(GlSplitterTest, ProgramThatCannotBeBuiltFailsCreationWithoutEndingTheProcess) {
    // A power of two, but far more invocations than a work group may have.
    testsupport::LogCapture capture;
    bool destroyed = false;
    const auto splitter = makeSplitter(1024, 1024, &destroyed);
    ASSERT_FALSE(splitter);
    EXPECT_EQ(splitter.error(), logg::internalError());
    EXPECT_TRUE(destroyed);
    const auto lines = capture.lines();
    // The failed build is reported as internalError. The last of the logged lines comes from the
    // splitter's own source and names the program that could not be created.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.back().text.find(":hmd/client/gl/gl_texture_splitter.cpp:"), std::string::npos);
    EXPECT_NE(lines.back().text.find("] error creating packet prep shader program: an internal error occurred"),
              std::string::npos)
        << lines.back().text;
}

TEST_F(GlSplitterTest, ObjectsAreDeletedInTheirShareGroupInAnyOrder) {
    // Buffers that outlive their splitter, dropped on a thread whose own context
    // is current: they go in the hidden context, and the caller's context is
    // current again afterwards.
    FramePacketBuffer kept = sentinelBuffer();
    const GLuint name = kept.buffer();
    const auto texture = uploadTexture(testsupport::patternImage(8, 8, 0));
    ASSERT_TRUE(mSplitter->kickOffPacketPrep(texture.get(), texture.get(), 8, 8, false, false, kept));
    // Dropping the splitter deletes its objects in the hidden context, yet leaves the application
    // context current on this thread.
    mSplitter.reset();
    EXPECT_EQ(glfwGetCurrentContext(), appWindow());
    // The kept buffer outlives the splitter that made it.
    EXPECT_TRUE(glIsBuffer(name));
    { FramePacketBuffer dropped = std::move(kept); }
    EXPECT_EQ(glfwGetCurrentContext(), appWindow());
    // Dropping the last owner deleted the name even though the splitter was already gone, and the
    // application context is current again.
    EXPECT_FALSE(glIsBuffer(name));
    EXPECT_FALSE(gl::checkError());

    // And with no context current at all.
    auto splitter = makeSplitter(16, 16);
    ASSERT_TRUE(splitter);
    FramePacketBuffer buffer;
    ASSERT_TRUE(splitter->createFramePacketBuffer(buffer));
    const GLuint second = buffer.buffer();
    // With no context current, the buffer and then the splitter are dropped, and neither leaves a
    // context current.
    glfwMakeContextCurrent(nullptr);
    buffer = FramePacketBuffer();
    splitter = std::errc::invalid_argument;
    EXPECT_EQ(glfwGetCurrentContext(), nullptr);
    // The application context is made current again only to ask GL whether the name still exists.
    ASSERT_TRUE(mApp->makeCurrent());
    EXPECT_FALSE(glIsBuffer(second));
}

}  // namespace
