// Sustained frames a second through q7_hmdSendFrame, beside the frame sender's
// own figure measured in the same run: both pack the same two full-size eye
// textures with the OpenGL splitter in the application's context and send them to
// simulated glasses whose link is throttled to 400 MB/s (at most 71.4 frames a
// second). The goal is that the flat API costs no more than 1% of the sender's
// rate (api_cost_pct). Rounds alternate between the two and each keeps its best,
// so that a slow moment of the machine does not fall on one side only.
//
// Under Xvfb, with OpenGL on llvmpipe the packing dominates both figures; they
// are a regression check, not GPU figures. Run under Wine with the stand-in
// beside the program:
//   WINEDLLOVERRIDES=winusb=n LIBGL_ALWAYS_SOFTWARE=1 cmake/wine-run.sh build/win/sdk/native/native_frame_benchmark.exe
#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "hmd/client/frame_layout.h"
#include "hmd/client/frame_sender_gl.h"
#include "hmd/client/gl/glfw_context.h"
#include "hmd/client/usb_hmd_interface.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/benchmarks/api_glasses.h"
#include "sdk/native/tests/frame_record.h"
#include "standins/winusb/simulated_glasses.h"
#include "testsupport/frame_images.h"
#include "testsupport/gl_texture.h"
#include "utils/gl/objects.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace {

namespace fl = hmd::client::frame_layout;
using Clock = std::chrono::steady_clock;
using hmd::client::gl::GlfwContext;

constexpr double kLinkBytesPerSecond = 400e6;
constexpr int kFramesPerRound = 60;
constexpr int kRounds = 3;

// Frames a second of kFramesPerRound frames sent with `send`, counted until the
// glasses have received all of their packets (waited for on their completed-write
// count, which takes no lock the writer needs); 0 when a frame was refused, -1
// when the packets did not all come within 10 s.
double fps(const standins::SimulatedGlasses& glasses, const std::function<bool()>& send) {
    const std::uint64_t before = simglasses_writesCompleted(glasses.id());
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerRound; ++i) {
        if (!send()) return 0;
    }
    if (!simglasses_waitForWrites(glasses.id(), before + 3 * kFramesPerRound, 10'000)) return -1;
    return kFramesPerRound / std::chrono::duration<double>(Clock::now() - start).count();
}

void SustainedFps(benchmark::State& state) {
    auto app = GlfwContext::create(nullptr);
    if (!app || !app->makeCurrent()) {
        state.SkipWithError("no OpenGL context (is an X display set?)");
        return;
    }
    standins::SimulatedGlasses apiGlasses;
    standins::SimulatedGlasses senderGlasses;
    for (const auto* g : {&apiGlasses, &senderGlasses}) {
        simglasses_setLinkSpeed(g->id(), kLinkBytesPerSecond);
        simglasses_setWriteRecordLimit(g->id(), 0);
    }

    // The frame sender on its own, as the flat API builds it.
    auto bulk = ::usb::OsBulkInterface::open("bench", senderGlasses.openHandle());
    if (!bulk) {
        state.SkipWithError("cannot open the simulated glasses (is WINEDLLOVERRIDES=winusb=n set?)");
        return;
    }
    std::shared_ptr<hmd::client::UsbHmdInterface> link = hmd::client::UsbHmdInterface::create(std::move(*bulk)).value();
    auto hidden = GlfwContext::create(app->window());
    auto splitter =
        hmd::client::gl::GLTextureSplitter::create(std::make_unique<GlfwContext>(std::move(hidden).value()), 16, 16);
    auto sender = hmd::client::GLFrameSender::create(link, std::move(splitter).value());
    if (!sender) {
        state.SkipWithError("cannot make the frame sender");
        return;
    }

    // The same through the flat API.
    const auto api = native_bench::connectThroughApi(apiGlasses, Q7_GRAPHICS_API_GL, app->window());
    if (!api->hmd) {
        state.SkipWithError(api->error);
        return;
    }
    const Q7_Hmd hmd = api->hmd;

    const auto leftImage = testsupport::patternImage(1216, 768, 1);
    const auto rightImage = testsupport::patternImage(1216, 768, 2);
    const gl::Texture left = testsupport::uploadTexture(leftImage);
    const gl::Texture right = testsupport::uploadTexture(rightImage);
    Q7_FrameInfo frame = vantrel::tests::wholeFrame(left.get(), right.get());
    const float rotation[4] = {0, 0, 0, 1}, position[3] = {0, 0, 0};

    const auto viaApi = [&] { return q7_hmdSendFrame(hmd, &frame) == Q7_SUCCESS; };
    const auto viaSender = [&] {
        return (*sender)
            ->sendFrame(left.get(), right.get(), 1216, 768, 0, 0, 0, 0, 1, 1, rotation, position, rotation, position)
            .ok();
    };
    double apiFps = 0;
    double senderFps = 0;
    bool refused = false, lost = false;
    const auto keep = [&](double& best, double measured) {
        refused = refused || measured == 0;
        lost = lost || measured < 0;
        best = std::max(best, measured);
    };
    double firstUse = 0;  // of everything
    keep(firstUse, fps(apiGlasses, viaApi));
    keep(firstUse, fps(senderGlasses, viaSender));
    for (auto _ : state) {
        for (int round = 0; round < kRounds && !refused && !lost; ++round) {
            keep(senderFps, fps(senderGlasses, viaSender));
            keep(apiFps, fps(apiGlasses, viaApi));
        }
    }
    if (refused) state.SkipWithError("a frame was refused");
    if (lost) state.SkipWithError("the glasses did not complete a round's writes within 10 s");
    if (refused || lost) return;
    state.counters["fps"] = apiFps;
    state.counters["sender_fps"] = senderFps;
    state.counters["link_limit_fps"] = kLinkBytesPerSecond / (3.0 * fl::kChannelPacketsSize);
    state.counters["api_cost_pct"] = senderFps > 0 && apiFps > 0 ? (senderFps / apiFps - 1) * 100 : 0;
}
BENCHMARK(SustainedFps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
