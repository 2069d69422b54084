// The frame sender over the OpenGL splitter: the producer dispatches and fences
// in the application's context; the sender thread keeps the splitter's hidden
// context current for its whole life, waits on each fence, maps the buffer and
// deletes the fence after the send. At its end it deletes the slot buffers and
// the packing program in that context, which is current there, and lets the
// context go: the hidden window is gone once the sender has stopped, though a
// call may still hold the sender.
#pragma once

#include "hmd/client/frame_sender.h"
#include "hmd/client/gl/gl_texture_splitter.h"

namespace hmd::client {

template <>
struct FrameSplitterTraits<gl::GLTextureSplitter> {
    using Splitter = gl::GLTextureSplitter;
    using Buffer = Splitter::FramePacketBuffer;

    static core::Result<void> createBuffer(Splitter& splitter, Buffer& buffer) {
        return splitter.createFramePacketBuffer(buffer);
    }
    static core::Result<void> unmap(Splitter& splitter, Buffer& buffer) {
        return splitter.unmapFramePacketBuffer(buffer);
    }
    static core::Result<void> pack(Splitter& splitter, std::uint64_t left, std::uint64_t right, std::uint16_t width,
                                   std::uint16_t height, std::uint8_t flag0, std::uint8_t isUpsideDown,
                                   Buffer& buffer) {
        return splitter.kickOffPacketPrep(left, right, width, height, flag0 != 0, isUpsideDown != 0, buffer);
    }
    static core::Result<void> threadStart(Splitter& splitter) { return splitter.makeContextCurrent(); }
    static void releaseBuffer(Splitter& splitter, Buffer& buffer) { splitter.deleteFramePacketBuffer(buffer); }
    static core::Result<void> threadEnd(Splitter& splitter) { return splitter.closeContext(); }
    static core::Result<std::uint8_t*> map(Splitter& splitter, Buffer& buffer) { return splitter.waitAndMap(buffer); }
    static void finishSend(Splitter& splitter, Buffer& buffer) { (void)splitter.finishSend(buffer); }
};

using GLFrameSender = FrameSender<gl::GLTextureSplitter>;

}  // namespace hmd::client
