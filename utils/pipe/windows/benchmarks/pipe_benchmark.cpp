// Throughput of the shared-memory stream pipe at three message sizes, beside
// memcpy of the same sizes in the same run (a message is copied into the view by
// the peer and out of it by the client, so two memcpys bound it), and the round
// trip of one small message on a named pipe, beside the same round trip made
// with bare overlapped Win32 calls on both ends.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "standins/pipes/pipe_end.h"
#include "standins/pipes/stream_peer.h"
#include "utils/pipe/pipe.h"

namespace {

using namespace std::chrono_literals;
using utils::handle::UniqueHandle;

void memcpyBaseline(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> from(size, 1), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void sharedMemoryPipe(benchmark::State& state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    auto peer = standins::pipes::StreamPeer::create(GetCurrentProcessId(), 4 * 0x80000, 0x1000);
    if (!peer || !(*peer)->sendSetup()) {
        state.SkipWithError("no stream peer");
        return;
    }
    auto pipe = utils::pipe::connectSharedMemoryPipe(
        UniqueHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>((*peer)->clientControlHandle())),
                     UniqueHandle::NullIsInvalid));
    if (!pipe) {
        state.SkipWithError("no pipe");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::vector<std::uint8_t> message(size, 7);
        while (!stop.load()) {
            if (!(*peer)->send(message.data(), size, 10000)) break;
        }
    });
    std::vector<std::uint8_t> buffer((*pipe)->maxMessageSize());
    for (auto _ : state) {
        auto got = (*pipe)->read(buffer.data(), buffer.size(), 10000ms);
        if (!got || *got != size) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    stop = true;
    pipe->reset();  // the shutdown packet wakes a producer waiting for room
    producer.join();
}

// The server side of both round trips: sends every message back until the client goes.
std::thread echoUntilClosed(standins::pipes::PipeEnd& server) {
    return std::thread([&server] {
        for (;;) {
            auto message = server.readMessage(INFINITE);
            if (!message || !server.write(message->data(), message->size(), 1000)) break;
        }
    });
}

void namedPipeRoundTrip(benchmark::State& state) {
    const std::string name = "vantrel-bench-" + std::to_string(GetCurrentProcessId());
    auto instance = standins::pipes::createServerInstance(name, 1, true);
    if (!instance) {
        state.SkipWithError("no server");
        return;
    }
    standins::pipes::PipeEnd server(std::move(*instance));
    auto pipe = utils::pipe::createOsPipe(name, 1000ms);
    if (!pipe || !server.connect(1000)) {
        state.SkipWithError("no pipe");
        return;
    }
    std::thread echo = echoUntilClosed(server);
    std::uint8_t request[16] = {1}, reply[64];
    for (auto _ : state) {
        auto got = (*pipe)->transact(request, sizeof request, reply, sizeof reply, 1000ms);
        if (!got) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    pipe->reset();
    echo.join();
}

void bareRoundTripBaseline(benchmark::State& state) {
    const std::string name = "vantrel-bench-bare-" + std::to_string(GetCurrentProcessId());
    auto instance = standins::pipes::createServerInstance(name, 1, true);
    if (!instance) {
        state.SkipWithError("no server");
        return;
    }
    standins::pipes::PipeEnd server(std::move(*instance));
    standins::pipes::PipeEnd client(UniqueHandle(
        CreateFileW(standins::pipes::widePipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr),
        UniqueHandle::InvalidValueIsInvalid));
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(client.handle(), &mode, nullptr, nullptr) || !server.connect(1000)) {
        state.SkipWithError("no pipe");
        return;
    }
    std::thread echo = echoUntilClosed(server);
    std::uint8_t request[16] = {1};
    for (auto _ : state) {
        if (!client.write(request, sizeof request, 1000) || !client.readMessage(1000)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    client.close();
    echo.join();
}

}  // namespace

BENCHMARK(memcpyBaseline)->Arg(4 << 10)->Arg(64 << 10)->Arg(512 << 10);
BENCHMARK(sharedMemoryPipe)->Arg(4 << 10)->Arg(64 << 10)->Arg(512 << 10)->UseRealTime();
BENCHMARK(namedPipeRoundTrip)->UseRealTime();
BENCHMARK(bareRoundTripBaseline)->UseRealTime();
BENCHMARK_MAIN();
