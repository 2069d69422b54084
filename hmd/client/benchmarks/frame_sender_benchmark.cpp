// Frame sender figures against the simulated glasses, each beside its baseline:
//  - SenderCost: what sendFrame costs the application's thread and what the whole
//    hand-over to the bulk pipe costs with an instant link, per full frame, and
//    how many heap allocations the product makes per frame (to be 0); beside a
//    memcpy of one frame buffer, the copy the sender never makes.
//  - SustainedFps: full frames back to back through a link throttled to
//    400 MB/s, beside the link's limit, 400 MB/s / 5,603,664 bytes = 71.4 fps,
//    and the shares: the sender's rate of the raw writes' (fps_of_raw) and of
//    the limit (fps_of_limit), and the raw writes' of the limit (raw_of_limit,
//    how closely the simulated link keeps its speed).
//  - Latency: from the call of sendFrame to the glasses completing the frame's
//    last packet (median, p99 and the fastest frame; in ms, or in us on an
//    unlimited link), beside the raw writes' median (median_raw, and the ratio of
//    the medians, latency_of_raw) and, on a limited link, the wire time of the
//    frame's bytes at that speed, which no frame can beat (wire_time, and the
//    median's ratio to it, latency_of_wire); frames go one at a time, each well
//    after the last one has completed, so every frame starts on an idle link.
// The splitter here packs nothing (its buffers were packed once), so the figures
// are the sender's own. The simulated glasses keep none of the written bytes here
// (Latency reads the completion times of the last three writes), so that no copy
// of theirs swells a figure, and pace the link so that back-to-back writes run at
// its speed; each figure also shows the same three writes made straight through
// the HMD interface on one thread ("raw"), the floor that this machine's
// simulated link allows. The benchmark waits for the glasses' writes on their
// completed-write count, never on their lock, and gives up with an error when
// they do not come.
//
// Run under Wine with the stand-in beside the program: WINEDLLOVERRIDES=winusb=n.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include "hmd/client/frame_layout.h"
#include "hmd/client/frame_sender.h"
#include "hmd/client/host_clock.h"
#include "hmd/client/usb_hmd_interface.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/frame_images.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}

// Counts the program's own heap allocations (the stand-in DLL has its own heap).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fl = hmd::client::frame_layout;

struct PrepackedSplitter {
    std::shared_ptr<std::vector<std::uint8_t>> frame;
};
struct PrepackedBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
};

}  // namespace

template <>
struct hmd::client::FrameSplitterTraits<PrepackedSplitter> {
    using Buffer = PrepackedBuffer;
    static core::Result<void> createBuffer(PrepackedSplitter& s, Buffer& b) {
        b.bytes.reset(new std::uint8_t[fl::kFrameBufferSize]);
        std::memcpy(b.bytes.get(), s.frame->data(), fl::kFrameBufferSize);
        return {};
    }
    static core::Result<void> unmap(PrepackedSplitter&, Buffer&) { return {}; }
    static core::Result<void> pack(PrepackedSplitter&, std::uint64_t, std::uint64_t, std::uint16_t, std::uint16_t,
                                   std::uint8_t, std::uint8_t, Buffer&) {
        return {};
    }
    static core::Result<void> threadStart(PrepackedSplitter&) { return {}; }
    static core::Result<void> threadEnd(PrepackedSplitter&) { return {}; }
    static void releaseBuffer(PrepackedSplitter&, Buffer&) {}
    static core::Result<std::uint8_t*> map(PrepackedSplitter&, Buffer& b) { return b.bytes.get(); }
    static void finishSend(PrepackedSplitter&, Buffer&) {}
};

namespace {

constexpr double kFrameBytes = 3.0 * fl::kChannelPacketsSize;
constexpr std::uint32_t kWriteTimeoutMs = 10'000;

struct Rig {
    standins::SimulatedGlasses glasses;
    std::shared_ptr<hmd::client::UsbHmdInterface> hmd;
    std::unique_ptr<hmd::client::FrameSenderBase> sender;
    std::unique_ptr<std::uint8_t[]> raw;
    ::usb::TransferToken token;

    explicit Rig(double linkBytesPerSecond, std::uint32_t keptWrites) {
        simglasses_setLinkSpeed(glasses.id(), linkBytesPerSecond);
        simglasses_setWriteRecordLimit(glasses.id(), keptWrites);
        simglasses_setWriteRecordBytes(glasses.id(), 0);
        auto bulk = ::usb::OsBulkInterface::open("bench", glasses.openHandle());
        if (!bulk) return;
        auto opened = hmd::client::UsbHmdInterface::create(std::move(*bulk));
        if (!opened) return;
        hmd = std::move(*opened);
        auto frame = std::make_shared<std::vector<std::uint8_t>>(fl::kFrameBufferSize);
        const auto left = testsupport::patternImage(1216, 768, 1), right = testsupport::patternImage(1216, 768, 2);
        (void)fl::packFrame(left.view(), right.view(), 1216, 768, false, *frame);
        raw.reset(new std::uint8_t[fl::kFrameBufferSize]);
        std::memcpy(raw.get(), frame->data(), fl::kFrameBufferSize);
        auto made = hmd::client::FrameSender<PrepackedSplitter>::create(hmd, PrepackedSplitter{frame});
        if (made) sender = std::move(*made);
    }
    bool ok() const { return sender != nullptr; }

    // The three packets of a frame written directly, one after the other.
    bool rawFrame() {
        for (std::uint32_t p = 0; p < 3; ++p) {
            if (!hmd->bulkWrite(token, raw.get() + fl::planeOffset(p), fl::kChannelPacketsSize)) return false;
        }
        return true;
    }

    bool send() {
        static const float rotation[4] = {0, 0, 0, 1}, position[3] = {0, 0, 0};
        return sender->sendFrame(1, 2, 1216, 768, 0, 0, 0, 0, 1, 1, rotation, position, rotation, position).ok();
    }
    std::uint64_t writes() const { return simglasses_writesCompleted(glasses.id()); }
    // Until the glasses have completed `count` writes in all; false after the time-out.
    bool waitForWrites(std::uint64_t count) const {
        return simglasses_waitForWrites(glasses.id(), count, kWriteTimeoutMs) != 0;
    }
    // The same, watching the count so that the caller sees the moment it is reached.
    bool watchWrites(std::uint64_t count) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
        while (writes() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            YieldProcessor();
        }
        return true;
    }
};

constexpr const char* kNoWrites = "the glasses did not complete the frame's writes in time";

void SenderCost(benchmark::State& state) {
    Rig rig(0, 0);
    if (!rig.ok()) {
        state.SkipWithError("cannot open the simulated glasses (is WINEDLLOVERRIDES=winusb=n set?)");
        return;
    }
    const bool firstSent = rig.send();  // first use of everything
    if (!firstSent || !rig.waitForWrites(3)) {
        state.SkipWithError(firstSent ? kNoWrites : "sendFrame failed");
        return;
    }
    std::uint64_t frames = 0;
    double handOverUs = 0;
    const std::uint64_t allocationsBefore = gAllocations.load();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool sent = rig.send();
        const auto returned = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(returned - start).count());
        if (!sent) {
            state.SkipWithError("sendFrame failed");
            return;
        }
        ++frames;
        if (!rig.watchWrites(3 * (frames + 1))) {
            state.SkipWithError(kNoWrites);
            return;
        }
        handOverUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - returned).count();
    }
    const std::uint64_t allocations = gAllocations.load() - allocationsBefore;

    constexpr int kRawFrames = 50;
    const auto rawStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kRawFrames; ++i) {
        if (!rig.rawFrame()) {
            state.SkipWithError("a raw write failed");
            return;
        }
    }
    const double rawUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - rawStart).count() / kRawFrames;

    std::vector<std::uint8_t> from(fl::kFrameBufferSize, 1), to(fl::kFrameBufferSize);
    const auto copyStart = std::chrono::steady_clock::now();
    constexpr int kCopies = 20;
    for (int i = 0; i < kCopies; ++i) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const double copyUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - copyStart).count() / kCopies;

    state.counters["handover_to_last_write_us"] = handOverUs / static_cast<double>(frames);
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
    state.counters["memcpy_one_frame_us"] = copyUs;
    state.counters["raw_three_writes_us"] = rawUs;
}
BENCHMARK(SenderCost)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void SustainedFps(benchmark::State& state) {
    const double link = 400e6;
    Rig rig(link, 0);
    if (!rig.ok()) {
        state.SkipWithError("cannot open the simulated glasses (is WINEDLLOVERRIDES=winusb=n set?)");
        return;
    }
    constexpr int kFrames = 150;
    double fps = 0;
    for (auto _ : state) {
        const std::uint64_t before = rig.writes();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            if (!rig.send()) {
                state.SkipWithError("sendFrame failed");
                return;
            }
        }
        if (!rig.waitForWrites(before + 3 * kFrames)) {
            state.SkipWithError(kNoWrites);
            return;
        }
        fps = kFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto rawStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        if (!rig.rawFrame()) {
            state.SkipWithError("a raw write failed");
            return;
        }
    }
    const double rawFps = kFrames / std::chrono::duration<double>(std::chrono::steady_clock::now() - rawStart).count();
    const double limitFps = link / kFrameBytes;
    state.counters["fps"] = fps;
    state.counters["raw_link_fps"] = rawFps;
    state.counters["link_limit_fps"] = limitFps;
    state.counters["fps_of_raw"] = fps / rawFps;
    state.counters["fps_of_limit"] = fps / limitFps;
    state.counters["raw_of_limit"] = rawFps / limitFps;
}
BENCHMARK(SustainedFps)->Iterations(1)->Unit(benchmark::kMillisecond);

void Latency(benchmark::State& state) {
    const double link = static_cast<double>(state.range(0)) * 1e6;
    Rig rig(link, 3);
    if (!rig.ok()) {
        state.SkipWithError("cannot open the simulated glasses (is WINEDLLOVERRIDES=winusb=n set?)");
        return;
    }
    const double wireMs = link > 0 ? kFrameBytes / link * 1e3 : 0.0;
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            // An idle link: the frame's first write is no back-to-back one.
            Sleep(5);
            simglasses_clearWrites(rig.glasses.id());
            const std::uint64_t before = rig.writes();
            const std::uint64_t called = hmd::client::hostTimeNs();
            if (!rig.send()) {
                state.SkipWithError("sendFrame failed");
                return;
            }
            if (!rig.waitForWrites(before + 3)) {
                state.SkipWithError(kNoWrites);
                return;
            }
            const std::int64_t done = simglasses_writeCompletionTime(rig.glasses.id(), 2);
            if (done >= 0) latenciesMs.push_back(static_cast<double>(done - static_cast<std::int64_t>(called)) / 1e6);
        }
    }
    // The same three writes made directly, timed from the same two events.
    std::vector<double> rawMs;
    for (int i = 0; i < 50; ++i) {
        Sleep(5);
        simglasses_clearWrites(rig.glasses.id());
        const std::uint64_t called = hmd::client::hostTimeNs();
        if (!rig.rawFrame()) {
            state.SkipWithError("a raw write failed");
            return;
        }
        const std::int64_t done = simglasses_writeCompletionTime(rig.glasses.id(), 2);
        if (done >= 0) rawMs.push_back(static_cast<double>(done - static_cast<std::int64_t>(called)) / 1e6);
    }
    std::sort(rawMs.begin(), rawMs.end());
    if (latenciesMs.empty() || rawMs.empty()) {
        state.SkipWithError("no write completion times");
        return;
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const double medianMs = latenciesMs[latenciesMs.size() / 2], rawMedianMs = rawMs[rawMs.size() / 2];
    // With no link to wait for, the figures are microseconds.
    const bool micro = wireMs == 0;
    const double scale = micro ? 1e3 : 1;
    const std::string unit = micro ? "_us" : "_ms";
    state.counters["median" + unit] = medianMs * scale;
    state.counters["median_raw" + unit] = rawMedianMs * scale;
    state.counters["latency_of_raw"] = medianMs / rawMedianMs;
    state.counters["p99" + unit] = latenciesMs[latenciesMs.size() * 99 / 100] * scale;
    state.counters["fastest" + unit] = latenciesMs.front() * scale;
    if (wireMs > 0) {
        state.counters["wire_time_ms"] = wireMs;
        state.counters["latency_of_wire"] = medianMs / wireMs;
        // Frames that beat their own wire time: a fault of the measurement or of the link model.
        state.counters["frames_under_wire"] = static_cast<double>(
            std::count_if(latenciesMs.begin(), latenciesMs.end(), [&](double ms) { return ms < wireMs; }));
    }
}
BENCHMARK(Latency)->Arg(400)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
