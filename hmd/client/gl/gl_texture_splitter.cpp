/*
 * Packs a stereo frame with a compute shader built from a text template, and splits ownership of
 * the GL objects between two kinds of owner. The splitter owns the packing program and a shared
 * handle to the hidden context. Each FramePacketBuffer owns one storage buffer and its latest
 * fence and shares that handle, so the context lives until the splitter and every record have let
 * go. A frame goes through kickOffPacketPrep (dispatch, barrier, fence, flush in the application's
 * context), then waitAndMap and finishSend in the hidden context, then unmapFramePacketBuffer.
 * Destructors and move assignments delete leftovers by making the hidden context current for the
 * moment, while deleteFramePacketBuffer and closeContext delete in whatever context is current and
 * clear their fields so destructors later find nothing to delete.
 */
#include "hmd/client/gl/gl_texture_splitter.h"

#include <utility>

#include <fmt/format.h>

#include "hmd/client/frame_layout.h"
#include "hmd/client/gl/glfw_context.h"
#include "logg/log.h"
#include "utils/gl/error.h"
#include "utils/gl/shader.h"

namespace hmd::client::gl {

namespace fl = hmd::client::frame_layout;

namespace {

// One invocation packs four neighbouring pixels of one eye into one word of each
// colour plane; the grid spans the stereo row (both eyes) by the frame's rows and
// is rounded up to whole work groups, so invocations beyond the frame return.
// The row flip counts from the eye texture's own height.
constexpr const char* kPacketPrepTemplate = R"glsl(#version 310 es
precision mediump float;
precision highp int;

layout(local_size_x = {workGroupWidth}, local_size_y = {workGroupHeight}, local_size_z = 1) in;

const uint kPacketHeaderSize = {packetHeaderSize}u;

layout(binding = 0) uniform highp sampler2D leftImage;
layout(binding = 1) uniform highp sampler2D rightImage;

layout(std430, binding = 0) restrict writeonly buffer OutBuffer {{
    uint QuadPixel[];
}} outBuffer;

layout(location = 0) uniform uint imageWidth;
layout(location = 1) uniform uint stereoImagesWidth;
layout(location = 2) uniform uint channelPacketsSize;
layout(location = 3) uniform uint maxRowsPerPacket;
layout(location = 4) uniform bool isUpsideDown;
layout(location = 5) uniform uint imageHeight;

uint packChannel(highp vec4 values) {{
    uvec4 bytes = uvec4(clamp(values, 0.0, 1.0) * 255.0 + 0.5);
    return bytes.x | (bytes.y << 8u) | (bytes.z << 16u) | (bytes.w << 24u);
}}

// The four texels from the given column on, one a column of the matrix.
highp mat4 fetchQuad(highp sampler2D image, int column, uint y) {{
    int textureRows = textureSize(image, 0).y;
    int row = isUpsideDown ? int(y) : textureRows - 1 - int(y);
    return mat4(texelFetch(image, ivec2(column, row), 0), texelFetch(image, ivec2(column + 1, row), 0),
                texelFetch(image, ivec2(column + 2, row), 0), texelFetch(image, ivec2(column + 3, row), 0));
}}

void main() {{
    uint x = gl_GlobalInvocationID.x;
    uint y = gl_GlobalInvocationID.y;
    uint quadsPerRow = stereoImagesWidth / 4u;
    if (x >= quadsPerRow || y >= imageHeight) {{
        return;
    }}

    uint packet = y / maxRowsPerPacket;
    uint gapWords = kPacketHeaderSize * (1u + packet) / 4u;

    uint eyeQuads = imageWidth / 4u;
    bool isLeft = x < eyeQuads;
    int column = int((isLeft ? x : x - eyeQuads) * 4u);
    // Rows of the transposed matrix are the channels of the four texels.
    highp mat4 channels = transpose(isLeft ? fetchQuad(leftImage, column, y) : fetchQuad(rightImage, column, y));

    uint red = y * quadsPerRow + x + gapWords;
    uint planeWords = channelPacketsSize / 4u;
    outBuffer.QuadPixel[red] = packChannel(channels[0]);
    outBuffer.QuadPixel[red + planeWords] = packChannel(channels[1]);
    outBuffer.QuadPixel[red + 2u * planeWords] = packChannel(channels[2]);
}}
)glsl";

// The fence wait's timeout in nanoseconds, passed straight to glClientWaitSync.
constexpr std::uint64_t kFenceTimeoutNs = 3'000'000'000;

// v & (v - 1) clears the lowest set bit, so it is zero only for a single bit: 16 & 15 == 0 passes,
// 12 & 11 == 8 fails; zero and negatives fail through v > 0.
bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Ceiling division: 608 quads in groups of 16 gives (608 + 15) / 16 = 38 groups, the last one
// partly idle, and the shader's bounds check returns for those.
GLuint divideRoundingUp(std::uint32_t count, std::uint32_t groupSize) { return (count + groupSize - 1) / groupSize; }

}  // namespace

// --- FramePacketBuffer ---

GLTextureSplitter::FramePacketBuffer::FramePacketBuffer(FramePacketBuffer&& other) noexcept
    : mBuffer(std::exchange(other.mBuffer, 0)),
      mFence(std::exchange(other.mFence, nullptr)),
      mContext(std::move(other.mContext)) {}

// The self-check matters because release() deletes this record's objects: on self-assignment it
// would delete the very buffer and fence it then takes over.
GLTextureSplitter::FramePacketBuffer& GLTextureSplitter::FramePacketBuffer::operator=(
    FramePacketBuffer&& other) noexcept {
    if (this != &other) {
        release();
        mBuffer = std::exchange(other.mBuffer, 0);
        mFence = std::exchange(other.mFence, nullptr);
        mContext = std::move(other.mContext);
    }
    return *this;
}

GLTextureSplitter::FramePacketBuffer::~FramePacketBuffer() { release(); }

// Deleting needs a context that owns the names, so the hidden context is made current for the
// scope; if that fails the objects are only logged, not deleted.
void GLTextureSplitter::FramePacketBuffer::release() noexcept {
    // With nothing to delete, or no context left to delete them in, no context switch happens at
    // all.
    if ((mBuffer != 0 || mFence != nullptr) && mContext) {
        ScopedCurrentContext current(*mContext);
        if (current.result()) {
            deleteObjects();
        } else {
            logg::logError(LOGG_HERE, current.result().error(), "frame packet buffer left undeleted");
        }
    }
    // Cleared whatever the outcome above, so a second release or the destructor never touches
    // these names again.
    mBuffer = 0;
    mFence = nullptr;
    mContext.reset();
}

// Unlike release(), uses the context already current on the calling thread, which must share
// objects with the one that made them.
void GLTextureSplitter::FramePacketBuffer::deleteObjects() noexcept {
    // std::exchange nulls the fence as it is deleted; the buffer name is zeroed after
    // glDeleteBuffers since that call needs its address.
    if (mFence) glDeleteSync(std::exchange(mFence, nullptr));
    if (mBuffer) glDeleteBuffers(1, &mBuffer);
    mBuffer = 0;
}

// --- GLTextureSplitter ---

std::string GLTextureSplitter::packetPrepShaderSource(int workGroupWidth, int workGroupHeight) {
    // The shader's own braces are doubled in the template because fmt treats single braces as
    // replacement fields; only the three named values are substituted.
    return fmt::format(kPacketPrepTemplate, fmt::arg("workGroupWidth", workGroupWidth),
                       fmt::arg("workGroupHeight", workGroupHeight),
                       fmt::arg("packetHeaderSize", fl::kPacketHeaderSize));
}

// On every early return the unique_ptr still owns the context and destroys it, as the header
// promises.
core::Result<GLTextureSplitter> GLTextureSplitter::create(std::unique_ptr<Context> context, int workGroupWidth,
                                                          int workGroupHeight) {
    // Checked before any GL call, so a bad size never builds a program.
    if (!isPowerOfTwo(workGroupWidth) || !isPowerOfTwo(workGroupHeight)) return std::errc::invalid_argument;
    auto program = ::gl::createComputeProgram(packetPrepShaderSource(workGroupWidth, workGroupHeight));
    if (!program) return logg::logResultError(LOGG_HERE, program, "error creating packet prep shader program");
    // program->release() hands the program name to the splitter so the wrapper does not delete it;
    // the context becomes shared so frame packet buffers can keep it alive.
    return GLTextureSplitter(workGroupWidth, workGroupHeight, std::shared_ptr<Context>(std::move(context)),
                             program->release());
}

GLTextureSplitter::GLTextureSplitter(GLTextureSplitter&& other) noexcept
    : mWorkGroupWidth(other.mWorkGroupWidth),
      mWorkGroupHeight(other.mWorkGroupHeight),
      mContext(std::move(other.mContext)),
      mProgram(std::exchange(other.mProgram, 0)) {}

// Deletes this splitter's program in its own context before taking over the other's, and the
// self-check keeps it from deleting what it would take.
GLTextureSplitter& GLTextureSplitter::operator=(GLTextureSplitter&& other) noexcept {
    if (this != &other) {
        release();
        mWorkGroupWidth = other.mWorkGroupWidth;
        mWorkGroupHeight = other.mWorkGroupHeight;
        mContext = std::move(other.mContext);
        mProgram = std::exchange(other.mProgram, 0);
    }
    return *this;
}

GLTextureSplitter::~GLTextureSplitter() { release(); }

// After this the splitter holds no program and no context, so closeContext and the destructor both
// find nothing left to delete.
void GLTextureSplitter::release() noexcept {
    // The program goes in the hidden context, which shares it with the
    // application's; the context itself goes with the last frame packet buffer.
    if (mProgram != 0 && mContext) {
        ScopedCurrentContext current(*mContext);
        if (current.result()) {
            glDeleteProgram(mProgram);
        } else {
            logg::logError(LOGG_HERE, current.result().error(), "packet prep program left undeleted");
        }
    }
    mProgram = 0;
    mContext.reset();
}

// Runs in the application's context; if no new name can be made, the record keeps what it held.
core::Result<void> GLTextureSplitter::createFramePacketBuffer(FramePacketBuffer& buffer) {
    auto name = ::gl::createBuffer();
    if (!name) return name.error();
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, name->get());
    // Storage for the whole frame buffer layout with no initial data; the shader fills it and the
    // sender maps it.
    glBufferData(GL_SHADER_STORAGE_BUFFER, fl::kFrameBufferSize, nullptr, GL_DYNAMIC_READ);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // The record's earlier objects belong to this share group as well.
    buffer.deleteObjects();
    buffer.mBuffer = name->release();
    // The record shares the context handle, so its destructor can still reach the hidden context
    // after the splitter is gone.
    buffer.mContext = mContext;
    return {};
}

core::Result<void> GLTextureSplitter::kickOffPacketPrep(std::uint64_t leftTexture, std::uint64_t rightTexture,
                                                         std::uint16_t width, std::uint16_t height, bool /*flag0*/,
                                                         bool isUpsideDown, FramePacketBuffer& buffer) {
    // Size is checked before the buffer or program, and before any GL call.
    if (auto size = fl::checkFrameSize(width, height); !size) return size;
    if (buffer.mBuffer == 0 || mProgram == 0) return std::errc::invalid_argument;

    glActiveTexture(GL_TEXTURE0);
    // GL texture names are 32-bit, so only the low half of each handle is used.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(leftTexture & 0xFFFFFFFFu));
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(rightTexture & 0xFFFFFFFFu));
    // Binding point 0 and texture units 0 and 1 match the shader's OutBuffer and
    // leftImage/rightImage bindings.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer.mBuffer);
    glUseProgram(mProgram);
    // Uniform locations 0 to 5 match the layout(location) declarations in the shader; the stereo
    // width is both eyes side by side.
    glUniform1ui(0, width);
    glUniform1ui(1, 2u * width);
    glUniform1ui(2, fl::kChannelPacketsSize);
    glUniform1ui(3, fl::kMaxRowsPerPacket);
    glUniform1ui(4, isUpsideDown ? 1u : 0u);
    glUniform1ui(5, height);
    // One invocation per quad of the stereo row: a 1216-wide eye gives 2 * 1216 / 4 = 608 quads,
    // and 768 rows in groups of 16 give 48 groups down.
    glDispatchCompute(divideRoundingUp(2u * width / 4u, static_cast<std::uint32_t>(mWorkGroupWidth)),
                      divideRoundingUp(height, static_cast<std::uint32_t>(mWorkGroupHeight)), 1);
    // Orders the shader's storage writes before later buffer reads, including the mapping in
    // waitAndMap.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    // Bindings are undone so the application's later GL work does not see the splitter's program,
    // buffer or textures.
    glUseProgram(0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (auto error = ::gl::checkError()) logg::logError(LOGG_HERE, error, "error kicking off packet prep");

    // A fence left by a frame that was never finished would otherwise leak.
    if (buffer.mFence) {
        glDeleteSync(buffer.mFence);
        buffer.mFence = nullptr;
    }
    // Created after the dispatch, so it signals once the packing commands have completed.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence == nullptr) {
        const std::error_code code = ::gl::failureCode();
        logg::logError(LOGG_HERE, code, "error creating fence sync");
        return logg::logError(LOGG_HERE, code, "error resetting fence sync object");
    }
    // waitAndMap waits with no flush flag in the other context, so this flush is what gets the
    // fence submitted to the GPU.
    glFlush();
    buffer.mFence = fence;
    return {};
}

// A record with no buffer, or a buffer not mapped, is a successful no-op.
core::Result<void> GLTextureSplitter::unmapFramePacketBuffer(FramePacketBuffer& buffer) {
    if (buffer.mBuffer == 0) return {};
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.mBuffer);
    GLint mapped = GL_FALSE;
    glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_MAPPED, &mapped);
    if (mapped) glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return {};
}

// Called on the sender thread; fails once closeContext has let the context go.
core::Result<void> GLTextureSplitter::makeContextCurrent() {
    if (!mContext) return logg::logInternalError(LOGG_HERE, "error making context current: the context is closed");
    if (auto r = mContext->makeCurrent(); !r) return logg::logResultError(LOGG_HERE, r, "error making context current");
    return {};
}

// With no context left there is nothing to release, which counts as success.
core::Result<void> GLTextureSplitter::makeContextUncurrent() {
    if (!mContext) return {};
    if (auto r = mContext->makeUncurrent(); !r) {
        return logg::logResultError(LOGG_HERE, r, "error making context uncurrent");
    }
    return {};
}

// Needs a fence from kickOffPacketPrep that finishSend has not yet deleted.
core::Result<std::uint8_t*> GLTextureSplitter::waitAndMap(FramePacketBuffer& buffer) {
    if (buffer.mFence == nullptr || buffer.mBuffer == 0) {
        return logg::logError(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                              "no packet prep to wait on");
    }
    // Flags are 0, so this wait flushes nothing itself and relies on the glFlush after the fence
    // was made.
    const GLenum status = glClientWaitSync(buffer.mFence, 0, kFenceTimeoutNs);
    switch (status) {
        case GL_ALREADY_SIGNALED:
        case GL_CONDITION_SATISFIED: {
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.mBuffer);
            // The buffer stays mapped after it is unbound; the pointer holds until
            // unmapFramePacketBuffer, and write access lets the sender fill in packet headers.
            void* data = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, fl::kFrameBufferSize,
                                          GL_MAP_READ_BIT | GL_MAP_WRITE_BIT);
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
            if (data == nullptr) {
                return logg::logError(LOGG_HERE, ::gl::failureCode(), "error mapping frame packet buffer");
            }
            return static_cast<std::uint8_t*>(data);
        }
        // After the timeout the fence and buffer are left as they were, so the caller can still
        // finish or delete them.
        case GL_TIMEOUT_EXPIRED:
            return logg::logInternalError(LOGG_HERE, "timed out waiting on frame sender fence");
        case GL_WAIT_FAILED:
            return logg::logError(LOGG_HERE, ::gl::failureCode(), "error waiting on frame sender fence");
        default:
            return logg::logInternalErrorFmt(LOGG_HERE, "unexpected result waiting on frame sender fence: {:#010x}",
                                             status);
    }
}

// Deletes in the calling thread's current context and drops the record's share of it, so the
// destructor later finds nothing to delete.
void GLTextureSplitter::deleteFramePacketBuffer(FramePacketBuffer& buffer) noexcept {
    buffer.deleteObjects();
    buffer.mContext.reset();
}

core::Result<void> GLTextureSplitter::closeContext() {
    // The program is deleted in the context current now, and zeroed so the destructor's release
    // does not try to delete it again.
    if (mProgram != 0) glDeleteProgram(std::exchange(mProgram, 0));
    auto uncurrent = makeContextUncurrent();
    // The handle is dropped even if making the context uncurrent failed, and that failure is still
    // returned.
    mContext.reset();
    return uncurrent;
}

// The mapping is left alone here; only the fence goes, so a later waitAndMap on this record fails
// until the next kick-off sets a new fence.
core::Result<void> GLTextureSplitter::finishSend(FramePacketBuffer& buffer) {
    if (buffer.mFence) {
        glDeleteSync(buffer.mFence);
        buffer.mFence = nullptr;
    }
    if (auto error = ::gl::checkError()) logg::logError(LOGG_HERE, error, "error sending packets");
    return {};
}

}  // namespace hmd::client::gl
