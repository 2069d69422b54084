// Packing one full frame (1216 x 768 per eye) with the GL splitter, from the
// dispatch to the mapped result, beside the CPU reference packing the same
// frame. On a software rasteriser this is a regression figure, not a claim about
// GPUs. Needs an X display (DISPLAY).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hmd/client/frame_layout.h"
#include "hmd/client/gl/gl_texture_splitter.h"
#include "hmd/client/gl/glfw_context.h"
#include "testsupport/frame_images.h"
#include "utils/gl/gl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

namespace fl = hmd::client::frame_layout;
using hmd::client::gl::GlfwContext;
using hmd::client::gl::GLTextureSplitter;

constexpr std::uint32_t kWidth = fl::kMaxEyeWidth, kHeight = fl::kMaxRowsPerPacket;

void cpuReference(benchmark::State& state) {
    const auto left = testsupport::patternImage(kWidth, kHeight, 1);
    const auto right = testsupport::patternImage(kWidth, kHeight, 2);
    auto buffer = testsupport::sentinelFrameBuffer();
    for (auto _ : state) {
        if (!fl::packFrame(left.view(), right.view(), kWidth, kHeight, false, buffer)) {
            state.SkipWithError("packing failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fl::kFrameBufferSize);
}

GLuint upload(const testsupport::RgbaImage& image) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Kick-off, fence wait, map, finish and unmap, all on this thread and context:
// the cost of one frame through the splitter.
void glSplitter(benchmark::State& state) {
    auto app = GlfwContext::create(nullptr);
    if (!app) {
        state.SkipWithError("no GL context (is DISPLAY set?)");
        return;
    }
    (void)app->makeCurrent();
    auto hidden = GlfwContext::create(app->window());
    auto splitter = hidden ? GLTextureSplitter::create(std::make_unique<GlfwContext>(std::move(hidden).value()), 16, 16)
                           : core::Result<GLTextureSplitter>(hidden.error());
    if (!splitter) {
        state.SkipWithError("no splitter");
        return;
    }
    const GLuint left = upload(testsupport::patternImage(kWidth, kHeight, 1));
    const GLuint right = upload(testsupport::patternImage(kWidth, kHeight, 2));
    {
        GLTextureSplitter::FramePacketBuffer buffer;
        (void)splitter->createFramePacketBuffer(buffer);
        for (auto _ : state) {
            if (!splitter->kickOffPacketPrep(left, right, kWidth, kHeight, false, false, buffer)) {
                state.SkipWithError("kick-off failed");
                break;
            }
            auto mapped = splitter->waitAndMap(buffer);
            if (!mapped) {
                state.SkipWithError("wait and map failed");
                break;
            }
            benchmark::DoNotOptimize(*mapped);
            (void)splitter->finishSend(buffer);
            (void)splitter->unmapFramePacketBuffer(buffer);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fl::kFrameBufferSize);
    glDeleteTextures(1, &left);
    glDeleteTextures(1, &right);
    splitter = std::errc::invalid_argument;
    glfwMakeContextCurrent(nullptr);
}

BENCHMARK(cpuReference)->Unit(benchmark::kMillisecond);
BENCHMARK(glSplitter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            times[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto cpu = reporter.times.find("cpuReference");
    const auto gpu = reporter.times.find("glSplitter");
    if (cpu != reporter.times.end() && gpu != reporter.times.end() && cpu->second > 0) {
        std::printf("GL splitter / CPU reference, time per full frame: %.2f (%.3f ms / %.3f ms)\n",
                    gpu->second / cpu->second, gpu->second * 1e3, cpu->second * 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
