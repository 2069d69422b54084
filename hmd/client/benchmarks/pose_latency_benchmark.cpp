// Pose latency: from the simulated glasses completing a pose packet (the moment
// their WinUSB read returns) to getLatestPose handing that pose out, at 1,000
// packets a second, printed beside the packet period. The caller polls without
// sleeping, so the figure is the interface's own hand-over delay.
//
// Run under Wine with the stand-in beside the program: WINEDLLOVERRIDES=winusb=n.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hmd/client/host_clock.h"
#include "hmd/client/usb_hmd_interface.h"
#include "standins/winusb/simulated_glasses.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace {

void PoseLatency(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    standins::SimulatedGlasses glasses;
    simglasses_setPoseRate(glasses.id(), rate);
    auto bulk = ::usb::OsBulkInterface::open("bench", glasses.openHandle());
    if (!bulk) {
        state.SkipWithError("cannot open the simulated glasses (is WINEDLLOVERRIDES=winusb=n set?)");
        return;
    }
    auto hmd = hmd::client::UsbHmdInterface::create(std::move(bulk).value());
    std::vector<double> latencies;
    std::uint64_t first = 0, last = 0;
    for (auto _ : state) {
        latencies.clear();
        std::uint64_t previous = 0;
        const std::uint64_t end = hmd::client::hostTimeNs() + 3000000000ull;
        while (hmd::client::hostTimeNs() < end) {
            auto pose = (*hmd)->getLatestPose();
            const std::uint64_t now = hmd::client::hostTimeNs();
            if (!pose) continue;
            const auto sequence = static_cast<std::uint64_t>(std::ldexp(pose->position.z, 20));
            if (sequence == previous) continue;
            previous = sequence;
            if (!first) first = sequence;
            last = sequence;
            const std::int64_t completed = simglasses_poseCompletionTime(glasses.id(), sequence);
            if (completed >= 0) latencies.push_back(static_cast<double>(now - completed) / 1000.0);
        }
    }
    if (latencies.empty()) {
        state.SkipWithError("no poses arrived");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["packet_period_us"] = 1e6 / rate;
    state.counters["poses_seen"] = static_cast<double>(latencies.size());
    state.counters["packets_sent"] = static_cast<double>(last - first + 1);
}
BENCHMARK(PoseLatency)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
