// A splitter for frame sender tests and benchmarks that packs on the CPU with the
// reference packer: a texture handle is the address of a testsupport::RgbaImage.
// It records what the sender asks of it and can be told to fail each step.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "hmd/client/frame_layout.h"
#include "hmd/client/frame_sender.h"
#include "testsupport/frame_images.h"

namespace hmd::client::testing {

struct CpuSplitterState {
    std::mutex mutex;
    std::vector<std::string> calls;  // "pack 0", "map 0", "finish 0", "unmap 0", "start", "end", "release 0"
    bool recordCalls = true;
    std::error_code createError, packError, mapError, startError, unmapError;  // next call fails once when set
    std::atomic<int> buffersMade{0};
    std::function<void()> onStart;  // run by the start hook on the sender thread, when set

    void record(const std::string& call) {
        std::lock_guard lock(mutex);
        if (recordCalls) calls.push_back(call);
    }
    std::error_code take(std::error_code& error) {
        std::lock_guard lock(mutex);
        return std::exchange(error, std::error_code{});
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

struct CpuSplitter {
    std::shared_ptr<CpuSplitterState> state = std::make_shared<CpuSplitterState>();
};

struct CpuFrameBuffer {
    int id = -1;
    // Left unfilled, as a GPU buffer would be: only the pages a frame touches are
    // ever committed, which keeps creating senders cheap.
    std::unique_ptr<std::uint8_t[]> bytes;
};

inline std::uint64_t textureHandle(const testsupport::RgbaImage& image) {
    return reinterpret_cast<std::uint64_t>(&image);
}

}  // namespace hmd::client::testing

template <>
struct hmd::client::FrameSplitterTraits<hmd::client::testing::CpuSplitter> {
    using Splitter = hmd::client::testing::CpuSplitter;
    using Buffer = hmd::client::testing::CpuFrameBuffer;

    static core::Result<void> createBuffer(Splitter& s, Buffer& buffer) {
        if (auto e = s.state->take(s.state->createError)) return e;
        buffer.id = s.state->buffersMade++;
        buffer.bytes.reset(new std::uint8_t[frame_layout::kFrameBufferSize]);
        return {};
    }
    static core::Result<void> unmap(Splitter& s, Buffer& buffer) {
        s.state->record(fmt::format("unmap {}", buffer.id));
        if (auto e = s.state->take(s.state->unmapError)) return e;
        return {};
    }
    static core::Result<void> pack(Splitter& s, std::uint64_t left, std::uint64_t right, std::uint16_t width,
                                   std::uint16_t height, std::uint8_t, std::uint8_t isUpsideDown, Buffer& buffer) {
        s.state->record(fmt::format("pack {}", buffer.id));
        if (auto e = s.state->take(s.state->packError)) return e;
        if (width == 0 || height == 0) return {};
        const auto* l = reinterpret_cast<const testsupport::RgbaImage*>(left);
        const auto* r = reinterpret_cast<const testsupport::RgbaImage*>(right);
        return frame_layout::packFrame(l->view(), r->view(), width, height, isUpsideDown != 0,
                                       {buffer.bytes.get(), frame_layout::kFrameBufferSize});
    }
    static core::Result<void> threadStart(Splitter& s) {
        s.state->record("start");
        if (s.state->onStart) s.state->onStart();
        if (auto e = s.state->take(s.state->startError)) return e;
        return {};
    }
    static core::Result<void> threadEnd(Splitter& s) {
        s.state->record("end");
        return {};
    }
    static void releaseBuffer(Splitter& s, Buffer& buffer) { s.state->record(fmt::format("release {}", buffer.id)); }
    static core::Result<std::uint8_t*> map(Splitter& s, Buffer& buffer) {
        s.state->record(fmt::format("map {}", buffer.id));
        if (auto e = s.state->take(s.state->mapError)) return e;
        return buffer.bytes.get();
    }
    static void finishSend(Splitter& s, Buffer& buffer) { s.state->record(fmt::format("finish {}", buffer.id)); }
};
