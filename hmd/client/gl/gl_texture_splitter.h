// Packs the two eye textures of a stereo frame into the glasses' frame buffer
// layout (hmd/client/frame_layout.h) with a compute shader on the application's
// GL context, and hands the result to the frame sender thread, which waits for
// the GPU in the hidden context and maps the buffer in place.
//
// Threads: create, createFramePacketBuffer, kickOffPacketPrep and
// unmapFramePacketBuffer run with the application's context current; the frame
// sender thread makes the hidden context current (makeContextCurrent), calls
// waitAndMap and finishSend, and at its end deletes the buffers and the program
// there and lets the context go (deleteFramePacketBuffer, closeContext), which
// destroys it with its window. The two contexts share objects.
//
// Frames wider than the layout's largest eye width, taller than one packet, or
// of a width the packet header cannot carry are refused before any GL call. The
// splitter never ends its process: a packing program that does not build fails
// create with its code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "hmd/client/gl/context.h"
#include "utils/gl/objects.h"

namespace hmd::client::gl {

class GLTextureSplitter {
public:
    // One per frame slot of the frame sender: a shader-storage buffer of the
    // whole frame buffer layout and the fence of the last packing into it.
    // Dropping it deletes what is left of both in the splitter's hidden context
    // (made current for the moment, the caller's window-library context restored
    // after), so it may be dropped on any thread on which the hidden context is
    // not current elsewhere, before or after its splitter.
    class FramePacketBuffer {
    public:
        FramePacketBuffer() = default;
        FramePacketBuffer(FramePacketBuffer&& other) noexcept;
        FramePacketBuffer& operator=(FramePacketBuffer&& other) noexcept;
        ~FramePacketBuffer();

        GLuint buffer() const noexcept { return mBuffer; }
        bool hasFence() const noexcept { return mFence != nullptr; }

    private:
        friend class GLTextureSplitter;
        void release() noexcept;
        // In the context current on the calling thread.
        void deleteObjects() noexcept;

        GLuint mBuffer = 0;
        GLsync mFence = nullptr;
        std::shared_ptr<Context> mContext;
    };

    // Work-group sizes must be non-zero powers of two, else invalid_argument.
    // Takes over the context whatever the outcome: it is destroyed on failure.
    static core::Result<GLTextureSplitter> create(std::unique_ptr<Context> context, int workGroupWidth,
                                                  int workGroupHeight);

    GLTextureSplitter(GLTextureSplitter&& other) noexcept;
    GLTextureSplitter& operator=(GLTextureSplitter&& other) noexcept;
    ~GLTextureSplitter();

    // Gives the record a new buffer, deleting the one it held.
    core::Result<void> createFramePacketBuffer(FramePacketBuffer& buffer);
    // Dispatches the packing of one frame into the record's buffer and sets its
    // fence; returns without waiting for the GPU. Textures are GL texture names in
    // the low 32 bits. flag0 is carried for the caller's interface and not used.
    core::Result<void> kickOffPacketPrep(std::uint64_t leftTexture, std::uint64_t rightTexture, std::uint16_t width,
                                         std::uint16_t height, bool flag0, bool isUpsideDown,
                                         FramePacketBuffer& buffer);
    // Unmaps the record's buffer if it is mapped.
    core::Result<void> unmapFramePacketBuffer(FramePacketBuffer& buffer);

    // Fails with internal error 1 once the context has been let go.
    core::Result<void> makeContextCurrent();
    core::Result<void> makeContextUncurrent();
    // Waits up to 3 s for the record's fence, then maps its whole buffer for
    // reading and writing (the sender writes the packet headers into the gaps).
    core::Result<std::uint8_t*> waitAndMap(FramePacketBuffer& buffer);
    // Deletes the record's fence; the buffer stays mapped until the producer
    // unmaps it.
    core::Result<void> finishSend(FramePacketBuffer& buffer);

    // The end of the sender thread, which has the hidden context current: the
    // record's buffer and fence, then the packing program, are deleted there,
    // and the context is made uncurrent and let go. Once every record has let go
    // of it too, that destroys it, and its window, before closeContext returns,
    // whatever thread drops the splitter later. Nothing can be packed into the
    // record, or at all, afterwards; closeContext fails as makeContextUncurrent
    // does, and lets go all the same.
    void deleteFramePacketBuffer(FramePacketBuffer& buffer) noexcept;
    core::Result<void> closeContext();

    int workGroupWidth() const noexcept { return mWorkGroupWidth; }
    int workGroupHeight() const noexcept { return mWorkGroupHeight; }

    // The compute-shader source for the given work-group size.
    static std::string packetPrepShaderSource(int workGroupWidth, int workGroupHeight);

private:
    GLTextureSplitter(int workGroupWidth, int workGroupHeight, std::shared_ptr<Context> context, GLuint program)
        : mWorkGroupWidth(workGroupWidth), mWorkGroupHeight(workGroupHeight), mContext(std::move(context)),
          mProgram(program) {}
    void release() noexcept;

    int mWorkGroupWidth = 0;
    int mWorkGroupHeight = 0;
    std::shared_ptr<Context> mContext;
    GLuint mProgram = 0;
};

}  // namespace hmd::client::gl
