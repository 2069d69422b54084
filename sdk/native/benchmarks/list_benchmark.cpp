// One q7_sysListHmd round trip against the stand-in host service, beside a raw
// named-pipe round trip of the same sizes (16 bytes out, 1193 back) measured in
// the same run: the difference is what the client's transaction, the API and the
// stand-in's model cost on top of the pipe itself. Reports median and p99 in
// microseconds.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sdk/native/VantrelNative.h"
#include "standins/host_service/windows/host_service.h"
#include "standins/pipes/pipe_end.h"

namespace {

using Clock = std::chrono::steady_clock;

// The raw round trip sends and expects these sizes, to mirror the list round trip.
constexpr std::size_t kRequestSize = 16;
constexpr std::size_t kReplySize = 16 + 1177;

// Sorts in place. The median is element size/2, and p99 is element size*99/100 clamped to the last
// index: with 50 samples, index 49. An empty vector sets no counters.
void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_ListHmdRoundTrip(benchmark::State& state) {
    auto service = standins::host_service::HostService::start();
    if (!service) {
        state.SkipWithError("the stand-in host service did not start");
        return;
    }
    (*service)->model().setGlasses({{2, "bench-glasses-1", ""}, {2, "bench-glasses-2", ""}});
    // No graphics API is needed for listing. The wait below keeps the first connection out of the
    // timings.
    q7_startup(Q7_GRAPHICS_API_NONE);
    char buffer[256];
    const auto start = Clock::now();
    while (q7_sysListHmd(buffer, sizeof buffer) != Q7_SUCCESS) {
        if (Clock::now() - start > std::chrono::seconds(5)) {
            state.SkipWithError("the client never reached the stand-in");
            q7_shutdown();
            return;
        }
        Sleep(10);
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const Q7_Result r = q7_sysListHmd(buffer, sizeof buffer);
        const auto t1 = Clock::now();
        // A failed call marks the run skipped, but its time is still recorded.
        if (r != Q7_SUCCESS) state.SkipWithError("q7_sysListHmd failed");
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    reportPercentiles(state, micros);
    q7_shutdown();
}
BENCHMARK(BM_ListHmdRoundTrip)->UseRealTime();

void BM_RawNamedPipeRoundTrip(benchmark::State& state) {
    const std::string name = "VantrelBenchmarkRawPipe";
    auto instance = standins::pipes::createServerInstance(name, 1, true);
    if (!instance) {
        state.SkipWithError("cannot create the raw pipe");
        return;
    }
    std::atomic<bool> running{true};
    // Answers each request message with the fixed reply. Reads wait 50 ms at a time, so clearing
    // running ends the loop; any other read error or a failed write ends it too.
    std::thread server([&, h = std::move(*instance)]() mutable {
        standins::pipes::PipeEnd end(std::move(h));
        const std::vector<std::uint8_t> reply(kReplySize, 0x5A);
        while (running && !end.connect(50)) {
        }
        while (running) {
            auto m = end.readMessage(50);
            if (!m) {
                if (m.error() == std::errc::timed_out) continue;
                break;
            }
            if (!end.write(reply.data(), reply.size(), 1000)) break;
        }
    });
    const std::wstring path = standins::pipes::widePipePath(name);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Tries up to 100 times, 10 ms apart, giving the server thread about a second.
    for (int i = 0; i < 100 && pipe == INVALID_HANDLE_VALUE; ++i) {
        pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) Sleep(10);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open the raw pipe");
    } else {
        // In message mode each ReadFile returns one whole reply, which n then measures.
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
        std::vector<std::uint8_t> request(kRequestSize, 0);
        // The reply buffer is larger than kReplySize, so a full reply fits in one read.
        std::vector<std::uint8_t> reply(16384);
        std::vector<double> micros;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            DWORD n = 0;
            WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &n, nullptr);
            ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &n, nullptr);
            const auto t1 = Clock::now();
            if (n != kReplySize) state.SkipWithError("short reply on the raw pipe");
            micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        reportPercentiles(state, micros);
        CloseHandle(pipe);
    }
    // If the open failed, the server is still looping on connect; it sees the flag within 50 ms,
    // so the join returns.
    running = false;
    server.join();
}
BENCHMARK(BM_RawNamedPipeRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
