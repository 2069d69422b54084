// The frame sender over the Direct3D 11 splitter: packing, copying and mapping
// run on the producer's thread; the sender thread only takes the mapped pointer.
#pragma once

#include "hmd/client/d3d/windows/d3d_texture_splitter.h"
#include "hmd/client/frame_sender.h"

namespace hmd::client {

// Adapts the Direct3D splitter to the sender's hooks; each hook either forwards to one splitter
// method or does nothing.
template <>
struct FrameSplitterTraits<d3d::D3DTextureSplitter> {
    using Splitter = d3d::D3DTextureSplitter;
    using Buffer = Splitter::StagingBuffer;

    // Gives the slot a staging buffer shaped like the splitter's output buffer; if the slot's old
    // buffer is still mapped, it is unmapped first.
    static core::Result<void> createBuffer(Splitter& splitter, Buffer& buffer) {
        return splitter.createStagingBuffer(buffer);
    }
    static core::Result<void> unmap(Splitter& splitter, Buffer& buffer) { return splitter.unmap(buffer); }
    static core::Result<void> pack(Splitter& splitter, std::uint64_t left, std::uint64_t right, std::uint16_t width,
                                   std::uint16_t height, std::uint8_t flag0, std::uint8_t isUpsideDown,
                                   Buffer& buffer) {
        // On success, the slot's buffer already holds the packed frame and is mapped, so map below
        // only reads the stored pointer and makes no Direct3D call.
        return splitter.execute(left, right, width, height, flag0, isUpsideDown, buffer);
    }
    static core::Result<void> threadStart(Splitter&) { return {}; }
    static core::Result<void> threadEnd(Splitter&) { return {}; }
    // Nothing to free here: the StagingBuffer's ComRef releases its buffer when it is replaced or
    // destroyed.
    static void releaseBuffer(Splitter&, Buffer&) {}
    static core::Result<std::uint8_t*> map(Splitter& splitter, Buffer& buffer) { return splitter.mappedData(buffer); }
    static void finishSend(Splitter&, Buffer&) {}
};

using D3DFrameSender = FrameSender<d3d::D3DTextureSplitter>;

}  // namespace hmd::client
