// Pose latency: from the simulated glasses completing a pose packet (the moment
// their WinUSB read returns) to getLatestPose handing that pose out, at 1,000
// packets a second. The caller polls without sleeping, so the figure is the
// interface's own hand-over delay. Beside it, in the same row, the floor of a
// hand-over between two threads on this platform: one thread stamps the time and
// sets a bare Windows event at the same rate, another waits on it and takes the
// time when it wakes; and the ratio of the two p99 figures.
//
// Run under Wine with the stand-in beside the program: WINEDLLOVERRIDES=winusb=n.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "hmd/client/host_clock.h"
#include "hmd/client/usb_hmd_interface.h"
#include "standins/winusb/simulated_glasses.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace {

constexpr std::uint64_t kRunNs = 3'000'000'000;

struct Spread {
    double median = 0;
    double p99 = 0;
};

Spread spread(std::vector<double> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    return {microseconds[microseconds.size() / 2], microseconds[microseconds.size() * 99 / 100]};
}

// The bare hand-over: stamp, SetEvent; WaitForSingleObject, stamp.
std::vector<double> eventHandOver(double rate) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<std::uint64_t> stamp{0};
    std::atomic<bool> done{false};
    std::vector<double> latencies;
    std::thread consumer([&] {
        while (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 && !done.load()) {
            const std::uint64_t now = hmd::client::hostTimeNs();
            latencies.push_back(static_cast<double>(now - stamp.load()) / 1000.0);
        }
    });
    const std::uint64_t period = static_cast<std::uint64_t>(1e9 / rate);
    const std::uint64_t start = hmd::client::hostTimeNs();
    for (std::uint64_t due = start + period; due < start + kRunNs; due += period) {
        // Sleep towards the due time, then spin, as the glasses pace their packets.
        while (hmd::client::hostTimeNs() + 2'000'000 < due) Sleep(1);
        while (hmd::client::hostTimeNs() < due) YieldProcessor();
        stamp.store(hmd::client::hostTimeNs());
        SetEvent(event);
    }
    // Let the last wake-up be taken before the consumer is told to stop.
    Sleep(10);
    done.store(true);
    SetEvent(event);
    consumer.join();
    CloseHandle(event);
    return latencies;
}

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
        const std::uint64_t end = hmd::client::hostTimeNs() + kRunNs;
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
    hmd->reset();
    const std::vector<double> baseline = eventHandOver(rate);
    if (latencies.empty() || baseline.empty()) {
        state.SkipWithError("no poses arrived");
        return;
    }
    const Spread pose = spread(latencies);
    const Spread event = spread(baseline);
    state.counters["median_us"] = pose.median;
    state.counters["p99_us"] = pose.p99;
    state.counters["event_median_us"] = event.median;
    state.counters["event_p99_us"] = event.p99;
    state.counters["p99_ratio"] = pose.p99 / event.p99;
    state.counters["packet_period_us"] = 1e6 / rate;
    state.counters["poses_seen"] = static_cast<double>(latencies.size());
    state.counters["packets_sent"] = static_cast<double>(last - first + 1);
}
BENCHMARK(PoseLatency)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
