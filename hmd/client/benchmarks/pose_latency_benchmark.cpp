// Pose latency: from the simulated glasses completing a pose packet to
// getLatestPose handing that pose out, at 1,000 packets a second for 10 s. The
// glasses' device thread stamps each packet as it completes it and wakes the
// product's reader blocked in its WinUSB read, as a USB stack completes a
// transfer and wakes the thread waiting for it; the caller polls without
// sleeping. So the figure holds the reader's wake-up, its handling of the packet
// and the hand-over to the caller.
//
// Beside it, measured at the same time (so under the same load, the glasses
// running beside it), the same hand-over without the product: a producer that
// sleeps to each due time as the glasses' device thread does, stamps, and wakes
// a waiting thread through a mutex and condition variable as the glasses wake
// their reader; that thread stamps when it wakes. Both print median and p99, with
// the ratio of the p99s (pose / hand-over). A pose that the reader handed over
// while the caller was not looking (a poller held up by a loaded machine) is
// superseded, never handed out and not timed, while every hand-over of the
// baseline is: under heavy load the pose's tail can come out lighter.
//
// Run under Wine with the stand-in beside the program: WINEDLLOVERRIDES=winusb=n.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "hmd/client/host_clock.h"
#include "hmd/client/usb_hmd_interface.h"
#include "standins/winusb/device_pacing.h"
#include "standins/winusb/simulated_glasses.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace {

constexpr std::uint64_t kRunNs = 10'000'000'000;
// What completes in the first moments (threads starting, the first packets kept
// while no read was waiting yet) is left out of both figures.
constexpr std::uint64_t kWarmUpNs = 200'000'000;
constexpr std::uint64_t kFallenBehindNs = 100'000'000;

struct Spread {
    double median = 0;
    double p99 = 0;
};

Spread spread(std::vector<double> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    return {microseconds[microseconds.size() / 2], microseconds[microseconds.size() * 99 / 100]};
}

// The hand-over alone, paced and woken as the simulated glasses do it, from
// `start` to `end`: the microseconds from each stamp to the wake-up of the
// waiter that takes it (a waiter that woke late takes several at once).
std::vector<double> bareHandOver(double rate, std::uint64_t start, std::uint64_t end) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint64_t> stamps;
    bool done = false;
    std::vector<double> latencies;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stamps.empty()) {
                if (done) return;
                changed.wait(lock);
                continue;
            }
            const std::uint64_t now = hmd::client::hostTimeNs();
            for (const std::uint64_t stamp : stamps) {
                if (stamp >= start + kWarmUpNs) latencies.push_back(static_cast<double>(now - stamp) / 1000.0);
            }
            stamps.clear();
        }
    });
    // Nothing sets it: the producer only sleeps on it, as the glasses' device thread does between packets.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const double period = 1e9 / rate;
    std::uint64_t epoch = start, sequence = 0;
    {
        std::unique_lock lock(mutex);
        for (;;) {
            const std::uint64_t due = epoch + static_cast<std::uint64_t>(sequence * period);
            const std::uint64_t now = hmd::client::hostTimeNs();
            if (due >= end) break;
            if (now < due) {
                lock.unlock();
                standins::sleepTowards(wake, due - now);
                lock.lock();
                continue;
            }
            if (now - due > kFallenBehindNs) epoch = now - static_cast<std::uint64_t>(sequence * period);
            ++sequence;
            stamps.push_back(hmd::client::hostTimeNs());
            changed.notify_all();
        }
        done = true;
        changed.notify_all();
    }
    waiter.join();
    CloseHandle(wake);
    return latencies;
}

void PoseLatency(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    standins::SimulatedGlasses glasses;
    auto bulk = ::usb::OsBulkInterface::open("bench", glasses.openHandle());
    if (!bulk) {
        state.SkipWithError("cannot open the simulated glasses (is WINEDLLOVERRIDES=winusb=n set?)");
        return;
    }
    auto hmd = hmd::client::UsbHmdInterface::create(std::move(bulk).value());
    if (!hmd || !simglasses_waitForPendingReads(glasses.id(), 1, 5000)) {
        state.SkipWithError("the HMD interface does not read from the glasses");
        return;
    }
    std::vector<double> latencies, baseline;
    std::uint64_t first = 0, last = 0;
    for (auto _ : state) {
        latencies.clear();
        const std::uint64_t start = hmd::client::hostTimeNs();
        const std::uint64_t end = start + kRunNs;
        simglasses_setPoseRate(glasses.id(), rate);
        // Half a period apart, so that the two producers do not wake in step.
        std::thread bare([&] { baseline = bareHandOver(rate, start + static_cast<std::uint64_t>(5e8 / rate), end); });
        std::uint64_t previous = ~std::uint64_t{0};
        for (std::uint64_t now = start; now < end;) {
            auto pose = (*hmd)->getLatestPose();
            now = hmd::client::hostTimeNs();
            if (!pose) continue;
            const auto sequence = static_cast<std::uint64_t>(std::ldexp(pose->position.z, 20));
            if (sequence == previous) continue;
            previous = sequence;
            if (!first) first = sequence;
            last = sequence;
            const std::int64_t completed = simglasses_poseCompletionTime(glasses.id(), sequence);
            if (completed >= static_cast<std::int64_t>(start + kWarmUpNs)) {
                latencies.push_back(static_cast<double>(now - static_cast<std::uint64_t>(completed)) / 1000.0);
            }
        }
        simglasses_setPoseRate(glasses.id(), 0);
        bare.join();
    }
    hmd->reset();
    if (latencies.empty() || baseline.empty()) {
        state.SkipWithError("no poses arrived");
        return;
    }
    const Spread pose = spread(latencies);
    const Spread bare = spread(baseline);
    state.counters["median_us"] = pose.median;
    state.counters["p99_us"] = pose.p99;
    state.counters["handover_median_us"] = bare.median;
    state.counters["handover_p99_us"] = bare.p99;
    state.counters["p99_ratio"] = pose.p99 / bare.p99;
    state.counters["packet_period_us"] = 1e6 / rate;
    state.counters["poses_timed"] = static_cast<double>(latencies.size());
    state.counters["handovers_timed"] = static_cast<double>(baseline.size());
    state.counters["packets_sent"] = static_cast<double>(last - first + 1);
}
BENCHMARK(PoseLatency)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
