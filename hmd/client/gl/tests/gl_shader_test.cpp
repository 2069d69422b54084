/*
 * Exercises the shader helpers on a live GL context: compiling single stages, building compute and
 * vertex-fragment programs, and what each failure logs and deletes. The fixture counts the shader
 * and program deletions that reach the driver by swapping the loader's entry points for counters
 * that forward the call. LogCapture collects the lines logged during a check, so the exact
 * messages and the source file they come from can be compared. Where drivers may differ, the
 * expectations accept either outcome but require each to be consistent: a compile log or the
 * no-log line, and an empty program that links or does not.
 */
#include "utils/gl/shader.h"

#include <gtest/gtest.h>

#include "hmd/client/gl/tests/gl_test_context.h"
#include "testsupport/log_capture.h"
#include "utils/gl/error.h"

namespace {

using testsupport::GlTest;

// Counts the deletions of shaders and programs that reach the driver.
int gShaderDeletes = 0;
int gProgramDeletes = 0;
PFNGLDELETESHADERPROC gRealDeleteShader = nullptr;
PFNGLDELETEPROGRAMPROC gRealDeleteProgram = nullptr;
void GLAD_API_PTR countingDeleteShader(GLuint name) {
    ++gShaderDeletes;
    gRealDeleteShader(name);
}
void GLAD_API_PTR countingDeleteProgram(GLuint name) {
    ++gProgramDeletes;
    gRealDeleteProgram(name);
}

// A valid compute shader with one invocation per work group, writing 7 into the storage buffer at
// binding 0. It both compiles and links.
constexpr const char* kComputeSource = R"(#version 310 es
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Out { uint v[]; } outBuffer;
void main() { outBuffer.v[gl_GlobalInvocationID.x] = 7u; }
)";
// Compiles, but a compute program needs a work-group size to link.
constexpr const char* kComputeWithoutGroupSize = R"(#version 310 es
layout(std430, binding = 0) buffer Out { uint v[]; } outBuffer;
void main() { outBuffer.v[0] = 7u; }
)";
// Does not compile. It is also passed below as a vertex or fragment stage.
constexpr const char* kBrokenSource = "#version 310 es\nvoid main() { this is not glsl; }\n";
constexpr const char* kVertexSource = R"(#version 310 es
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
constexpr const char* kFragmentSource = R"(#version 310 es
precision mediump float;
out vec4 colour;
void main() { colour = vec4(1.0); }
)";

class GlShaderTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skipped test never swapped the pointers, so TearDown restores only what was saved.
        if (IsSkipped() || HasFatalFailure()) return;
        gRealDeleteShader = glad_glDeleteShader;
        gRealDeleteProgram = glad_glDeleteProgram;
        glad_glDeleteShader = countingDeleteShader;
        glad_glDeleteProgram = countingDeleteProgram;
        gShaderDeletes = gProgramDeletes = 0;
    }
    void TearDown() override {
        if (gRealDeleteShader) glad_glDeleteShader = gRealDeleteShader;
        if (gRealDeleteProgram) glad_glDeleteProgram = gRealDeleteProgram;
        gRealDeleteShader = nullptr;
        gRealDeleteProgram = nullptr;
        GlTest::TearDown();
    }
};

// "[thread:utils/gl/shader.cpp:line] text"
void expectShaderLine(const testsupport::LogLine& line, const std::string& start) {
    // Every shader error line here is expected at log level 3, from utils/gl/shader.cpp, with the
    // text after the "] " prefix starting with start.
    EXPECT_EQ(line.level, 3);
    EXPECT_NE(line.text.find(":utils/gl/shader.cpp:"), std::string::npos) << line.text;
    const auto body = line.text.find("] ");
    ASSERT_NE(body, std::string::npos) << line.text;
    // compare returns 0 only when the text right after "] " matches start over its whole length.
    EXPECT_EQ(line.text.compare(body + 2, start.size(), start), 0) << line.text;
}

TEST_F(GlShaderTest, CompilesAndBuildsAComputeProgram) {
    testsupport::LogCapture capture;
    auto program = gl::createComputeProgram(kComputeSource);
    ASSERT_TRUE(program) << program.error().message();
    EXPECT_TRUE(glIsProgram(program->get()));
    GLint status = 0;
    glGetProgramiv(program->get(), GL_LINK_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
    // Our name of the shader is gone; the program keeps the stage attached.
    EXPECT_EQ(gShaderDeletes, 1);
    // GL deletes a shader that is flagged for deletion only once it is detached. So the one
    // deleted name still counts as attached to the program.
    GLint attached = 0;
    glGetProgramiv(program->get(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 1);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(GlShaderTest, CompileFailureCarriesTheDriversLog) {
    // The empty source takes the same failure path. Either way, the shader object is deleted
    // exactly once and one line is logged.
    for (const char* source : {kBrokenSource, ""}) {
        SCOPED_TRACE(source);
        testsupport::LogCapture capture;
        gShaderDeletes = 0;
        auto shader = gl::compileShader(GL_COMPUTE_SHADER, source);
        ASSERT_FALSE(shader);
        EXPECT_EQ(shader.error(), logg::internalError());
        EXPECT_EQ(gShaderDeletes, 1);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        // Either the driver's log between the two line breaks, or the no-log line.
        if (lines[0].text.find("no compile log") == std::string::npos) {
            expectShaderLine(lines[0], "shader compile failed:\n");
            // "failed:\n" is 8 characters, so a size greater than its position plus 9 needs at
            // least two characters after it: a non-empty driver log and the closing line break.
            // For example, a log of "x\n" is the shortest that passes.
            EXPECT_GT(lines[0].text.size(), lines[0].text.find("failed:\n") + 9) << "empty driver log";
            EXPECT_EQ(lines[0].text.back(), '\n');
        } else {
            expectShaderLine(lines[0], "shader compile failed with no compile log.");
        }
    }
}

TEST_F(GlShaderTest, ComputeProgramThatCannotBeBuiltDeletesWhatItMade) {
    struct Case {
        const char* stage;
        const char* source;
        const char* withLog;     // the driver's log follows on the next lines
        const char* withoutLog;  // the driver gave none
        const char* followUp;    // the caller's own line
    } cases[] = {
        {"compile", kBrokenSource, "shader compile failed:\n", "shader compile failed with no compile log.",
         "failed to create compute shader: an internal error occurred"},
        {"link", kComputeWithoutGroupSize, "program link failed:\n", "program link failed with no link log.",
         "failed to link program: an internal error occurred"},
    };
    // Each case fails at a different step but leaves nothing behind: the program and its one
    // shader are each deleted once. Two lines are logged: the driver's line, or the no-log line,
    // and then the caller's follow-up naming the step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        gShaderDeletes = gProgramDeletes = 0;
        testsupport::LogCapture capture;
        auto program = gl::createComputeProgram(c.source);
        ASSERT_FALSE(program);
        EXPECT_EQ(program.error(), logg::internalError());
        EXPECT_EQ(gProgramDeletes, 1);
        EXPECT_EQ(gShaderDeletes, 1);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 2u);
        // Which form the first line takes depends only on whether the driver gave a log.
        const bool noLog = lines[0].text.find(c.withoutLog) != std::string::npos;
        expectShaderLine(lines[0], noLog ? c.withoutLog : c.withLog);
        expectShaderLine(lines[1], c.followUp);
    }
}

TEST_F(GlShaderTest, LinkProgramKeepsTheCallersProgram) {
    auto program = gl::createProgramObject();
    ASSERT_TRUE(program);
    auto shader = gl::compileShader(GL_COMPUTE_SHADER, kComputeWithoutGroupSize);
    ASSERT_TRUE(shader);
    // The shader stays owned by its result and attached to the program. This source compiles but
    // cannot link.
    glAttachShader(program->get(), shader->get());
    testsupport::LogCapture capture;
    EXPECT_EQ(gl::linkProgram(program->get()).error(), logg::internalError());
    // linkProgram reports the failure and logs one line, but it leaves deleting the program to the
    // program's owner.
    EXPECT_EQ(gProgramDeletes, 0);
    EXPECT_TRUE(glIsProgram(program->get()));
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(GlShaderTest, VertexAndFragmentProgram) {
    testsupport::LogCapture capture;
    auto program = gl::createProgram(kVertexSource, kFragmentSource);
    ASSERT_TRUE(program) << program.error().message();
    GLint attached = 0;
    glGetProgramiv(program->get(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
    // After linking, both stage names are deleted while the program keeps both stages attached.
    EXPECT_EQ(gShaderDeletes, 2);
    EXPECT_TRUE(capture.lines().empty());

    // A stage that does not compile names itself; the program goes.
    gProgramDeletes = 0;
    auto broken = gl::createProgram(kVertexSource, kBrokenSource);
    ASSERT_FALSE(broken);
    EXPECT_EQ(gProgramDeletes, 1);
    auto lines = capture.lines();
    // The first line is the driver's compile line or the no-log line. The second is the follow-up,
    // which names the stage that failed.
    ASSERT_EQ(lines.size(), 2u);
    expectShaderLine(lines[1], "failed to create fragment shader: an internal error occurred");

    // Cleared so that the next failure's two lines are the only ones read.
    capture.clear();
    broken = gl::createProgram(kBrokenSource, kFragmentSource);
    ASSERT_FALSE(broken);
    lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    expectShaderLine(lines[1], "failed to create vertex shader: an internal error occurred");
}

TEST_F(GlShaderTest, EmptySourcesAttachNothingAndLinkTheEmptyProgram) {
    testsupport::LogCapture capture;
    auto program = gl::createProgram("", "");
    // No shader object is made for an empty source, so none is deleted.
    EXPECT_EQ(gShaderDeletes, 0);
    // Linking a program with no stages may succeed or fail. Success must show no attached stage
    // and no log. Failure must give internalError, two lines ending with the link follow-up, and
    // exactly one program deletion.
    if (program) {
        GLint attached = -1;
        glGetProgramiv(program->get(), GL_ATTACHED_SHADERS, &attached);
        EXPECT_EQ(attached, 0);
        EXPECT_TRUE(capture.lines().empty());
    } else {
        EXPECT_EQ(program.error(), logg::internalError());
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 2u);
        expectShaderLine(lines[1], "failed to link program: an internal error occurred");
        EXPECT_EQ(gProgramDeletes, 1);
    }
}

}  // namespace
