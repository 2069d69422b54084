// Replacing the log handler while other threads log through it, as the tests'
// log capture does while listener and reader threads run: a handler must stay
// alive until every line inside it has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "logg/log.h"

namespace {

constexpr std::uint32_t kAlive = 0x600DF00D;
std::atomic<int> gCallsIntoDeadHandlers{0};
std::atomic<int> gCalls{0};

// Notes when it is called after its destruction has begun; stays inside each
// call for a moment, so that a replacement lands while lines are inside.
struct Canary : logg::LogHandler {
    std::atomic<std::uint32_t> state{kAlive};
    ~Canary() override { state.store(0); }
    void log(int, const char*, std::size_t) override {
        if (state.load() != kAlive) ++gCallsIntoDeadHandlers;
        std::this_thread::yield();
        if (state.load() != kAlive) ++gCallsIntoDeadHandlers;
        ++gCalls;
    }
};

struct Quiet : logg::LogHandler {
    void log(int, const char*, std::size_t) override {}
};

TEST(LogHandlerSwap, AHandlerOutlivesTheLinesInsideIt) {
    const auto quiet = std::make_shared<Quiet>();
    const auto original = logg::setLogHandler(quiet);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&, t] {
            while (!stop.load()) logg::info("line from logger {}", t);
        });
    }
    // A number of swaps, not a time: on a loaded two-core machine the swapper gets
    // little of 500 ms beside four loggers. The time only bounds a stuck run.
    constexpr int kSwaps = 50;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int swaps = 0;
    while (swaps < kSwaps && std::chrono::steady_clock::now() < end) {
        // Install, let lines reach it, put the quiet one back and drop ours.
        logg::setLogHandler(std::make_shared<Canary>());
        const int before = gCalls.load();
        while (gCalls.load() == before && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        logg::setLogHandler(quiet);
        ++swaps;
    }
    stop.store(true);
    for (auto& t : loggers) t.join();
    logg::setLogHandler(original);
    EXPECT_EQ(swaps, kSwaps);
    EXPECT_EQ(gCallsIntoDeadHandlers.load(), 0) << "a handler was freed with lines still inside it";
}

}  // namespace
