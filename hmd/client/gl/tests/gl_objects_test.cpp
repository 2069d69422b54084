/*
 * Checks, on a live GL context, that the GL object owners delete each name exactly once and only
 * when they hold one, and that GL errors come back as error codes. SetUp swaps the loader's
 * glDeleteBuffers pointer for a counter that still forwards to the driver, so each test can count
 * the deletions its owners make. TearDown puts the driver's pointer back before the context goes.
 */
#include "utils/gl/objects.h"

#include <gtest/gtest.h>

#include "hmd/client/gl/tests/gl_test_context.h"
#include "logg/log.h"
#include "utils/gl/error.h"

namespace {

using testsupport::GlTest;

// Counts the calls that reach the driver's glDeleteBuffers, through the entry
// point the loader filled in.
int gDeleteBufferCalls = 0;
PFNGLDELETEBUFFERSPROC gRealDeleteBuffers = nullptr;
// Forwards to the driver so the names really go away; only the count is added.
void GLAD_API_PTR countingDeleteBuffers(GLsizei n, const GLuint* names) {
    ++gDeleteBufferCalls;
    gRealDeleteBuffers(n, names);
}

class GlObjectsTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skipped test never swapped the pointer, so gRealDeleteBuffers stays null and TearDown
        // leaves glad_glDeleteBuffers alone.
        if (IsSkipped() || HasFatalFailure()) return;
        gRealDeleteBuffers = glad_glDeleteBuffers;
        // From here on, every deletion that goes through the loader's entry point is counted, and
        // that includes the owners' own deletions.
        glad_glDeleteBuffers = countingDeleteBuffers;
        gDeleteBufferCalls = 0;
    }
    void TearDown() override {
        if (gRealDeleteBuffers) glad_glDeleteBuffers = gRealDeleteBuffers;
        gRealDeleteBuffers = nullptr;
        GlTest::TearDown();
    }
    // A buffer name that GL knows as an object (glIsBuffer is true once bound).
    static core::Result<gl::Buffer> boundBuffer() {
        auto buffer = gl::createBuffer();
        if (buffer) {
            // Binding and then unbinding turns the name into an object and leaves GL_ARRAY_BUFFER
            // at 0 for the test.
            glBindBuffer(GL_ARRAY_BUFFER, buffer->get());
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        return buffer;
    }
};

TEST_F(GlObjectsTest, CheckErrorReadsAndClearsThePendingError) {
    EXPECT_FALSE(gl::checkError());
    // The target 0x1234 is refused with GL_INVALID_ENUM. checkError returns that code and clears
    // it, so the next call finds nothing pending.
    glBindBuffer(0x1234, 0);
    const std::error_code code = gl::checkError();
    EXPECT_EQ(code, std::error_code(gl::Error::InvalidEnum));
    EXPECT_FALSE(gl::checkError());
    // The error is already cleared, so failureCode has no GL error to report and gives the generic
    // internal error.
    EXPECT_EQ(gl::failureCode(), logg::internalError());
}

TEST_F(GlObjectsTest, NameZeroDeletesNothing) {
    { core::Result<gl::Buffer> empty = gl::Buffer(0); }
    { core::Result<gl::Buffer> failed = std::errc::invalid_argument; }
    // Neither a Buffer holding 0 nor a result holding only an error reaches glDeleteBuffers when
    // it goes out of scope.
    EXPECT_EQ(gDeleteBufferCalls, 0);
}

TEST_F(GlObjectsTest, OwnerDeletesOnceAlsoAfterMoves) {
    GLuint name = 0;
    {
        auto first = boundBuffer();
        ASSERT_TRUE(first);
        name = first->get();
        ASSERT_NE(name, 0u);
        EXPECT_TRUE(glIsBuffer(name));
        // Moving the result moves the name. first still holds a Buffer, but its name is 0, so only
        // second deletes at the closing brace: one call for two owners.
        core::Result<gl::Buffer> second = std::move(first);
        EXPECT_EQ(first->get(), 0u);
        EXPECT_EQ(second->get(), name);
        EXPECT_EQ(gDeleteBufferCalls, 0);
    }
    EXPECT_EQ(gDeleteBufferCalls, 1);
    EXPECT_FALSE(glIsBuffer(name));

    // A move assignment deletes what the target held, once.
    auto a = boundBuffer();
    auto b = boundBuffer();
    ASSERT_TRUE(a && b);
    const GLuint aName = a->get(), bName = b->get();
    // The count is reset so that only the assignment's deletion shows: a's old name goes, and b's
    // name moves into a.
    gDeleteBufferCalls = 0;
    a = std::move(b);
    EXPECT_EQ(gDeleteBufferCalls, 1);
    EXPECT_FALSE(glIsBuffer(aName));
    EXPECT_TRUE(glIsBuffer(bName));

    // Released names are the caller's to delete.
    const GLuint released = a->release();
    EXPECT_EQ(released, bName);
    // release gave bName away and left a with name 0, so assigning Buffer(0) deletes nothing and
    // the test deletes the name itself.
    a = gl::Buffer(0);
    EXPECT_EQ(gDeleteBufferCalls, 1);
    EXPECT_TRUE(glIsBuffer(released));
    glDeleteBuffers(1, &released);
}

TEST_F(GlObjectsTest, GeneratedNamesOfEveryKind) {
    auto texture = gl::createTexture();
    auto framebuffer = gl::createFramebuffer();
    auto vertexArray = gl::createVertexArray();
    auto program = gl::createProgramObject();
    auto shader = gl::createShaderObject(GL_COMPUTE_SHADER);
    ASSERT_TRUE(texture && framebuffer && vertexArray && program && shader);
    EXPECT_NE(texture->get(), 0u);
    EXPECT_NE(framebuffer->get(), 0u);
    EXPECT_NE(vertexArray->get(), 0u);
    EXPECT_TRUE(glIsProgram(program->get()));
    EXPECT_TRUE(glIsShader(shader->get()));
    const GLuint programName = program->get(), shaderName = shader->get();
    // Assigning an error to a result destroys the owner it held. The program and shader are
    // attached nowhere, so GL deletes them at once and glIsProgram and glIsShader turn false.
    program = std::errc::invalid_argument;
    shader = std::errc::invalid_argument;
    EXPECT_FALSE(glIsProgram(programName));
    EXPECT_FALSE(glIsShader(shaderName));
    EXPECT_FALSE(gl::checkError());
}

TEST_F(GlObjectsTest, ShaderOfAnUnknownTypeFailsWithTheGlCode) {
    // GL_TEXTURE_2D is no shader type, so creation fails with GL's own InvalidEnum code rather
    // than a generic error.
    auto shader = gl::createShaderObject(GL_TEXTURE_2D);
    ASSERT_FALSE(shader);
    EXPECT_EQ(shader.error(), std::error_code(gl::Error::InvalidEnum));
}

}  // namespace
