// What q7_hmdGetPose costs a caller, beside the HMD interface's own
// getLatestPose measured in the same run: the difference is the flat API's
// (closed-state check, glasses lookup, record conversion). Both pairs of
// simulated glasses send 1,000 poses a second, so about one call in a thousand
// picks up a new pose. Reports nanoseconds a call, median and p99 over batches.
//
// Run under Wine with the stand-in beside the program: WINEDLLOVERRIDES=winusb=n.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "hmd/client/usb_hmd_interface.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/benchmarks/api_glasses.h"
#include "standins/winusb/simulated_glasses.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
constexpr int kBatches = 2000;

// Nanoseconds a call of `call`, per batch of kBatch calls.
template <typename F>
std::vector<double> timeBatches(F&& call) {
    std::vector<double> perCall;
    perCall.reserve(kBatches);
    for (int b = 0; b < kBatches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) call();
        perCall.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch);
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall;
}

double median(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }
double p99(const std::vector<double>& sorted) { return sorted[sorted.size() * 99 / 100]; }

void GetPose(benchmark::State& state) {
    standins::SimulatedGlasses apiGlasses;
    standins::SimulatedGlasses directGlasses;
    simglasses_setPoseRate(apiGlasses.id(), 1000);
    simglasses_setPoseRate(directGlasses.id(), 1000);

    auto bulk = ::usb::OsBulkInterface::open("bench", directGlasses.openHandle());
    if (!bulk) {
        state.SkipWithError("cannot open the simulated glasses (is WINEDLLOVERRIDES=winusb=n set?)");
        return;
    }
    auto direct = hmd::client::UsbHmdInterface::create(std::move(bulk).value());
    if (!direct) {
        state.SkipWithError("cannot open the simulated glasses");
        return;
    }
    const auto api = native_bench::connectThroughApi(apiGlasses, Q7_GRAPHICS_API_NONE, nullptr);
    if (!api->hmd) {
        state.SkipWithError(api->error);
        return;
    }
    const Q7_Hmd hmd = api->hmd;
    while ((*direct)->getLatestPose() == std::nullopt) Sleep(1);

    Q7_HmdPose pose{};
    std::vector<double> viaApi;
    std::vector<double> interface;
    for (auto _ : state) {
        viaApi = timeBatches([&] { benchmark::DoNotOptimize(q7_hmdGetPose(hmd, &pose)); });
        interface = timeBatches([&] { benchmark::DoNotOptimize((*direct)->getLatestPose()); });
    }
    state.counters["api_median_ns"] = median(viaApi);
    state.counters["api_p99_ns"] = p99(viaApi);
    state.counters["interface_median_ns"] = median(interface);
    state.counters["interface_p99_ns"] = p99(interface);
    state.counters["api_cost_ns"] = median(viaApi) - median(interface);
}
BENCHMARK(GetPose)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
