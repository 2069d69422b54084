// The stream tables under the class binding's use: a wand stream and a
// sensor-data stream read from two threads while a third subscribes, reads and
// unsubscribes streams of both kinds, for a few seconds. Every message reaches
// its own stream once, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/native/tests/stream_fixture.h"
#include "standins/host_service/wire.h"

namespace {

using namespace native_test;

// How long the main thread pushes messages; the readers stop no later than 20 s after this (see
// giveUp), so a lost message fails the test instead of hanging it.
constexpr auto kProduceFor = 3s;
// Messages pushed beyond those read, per stream.
constexpr std::uint64_t kAhead = 32;
// Every wand message carries this wand id, and the wand reader rejects any event with another.
constexpr std::uint8_t kWand = 1;

// Sensor-data message i: its number, then i % 997 bytes of its low byte.
std::vector<std::uint8_t> sdrMessage(std::uint64_t i) {
    // Length runs from 8 to 1004 bytes, so reads see many sizes. For example, i = 1000 gives 11
    // bytes: E8 03 00 00 00 00 00 00, then three E8 fill bytes. The first eight bytes are i in
    // little-endian order and overwrite the fill.
    std::vector<std::uint8_t> m(8 + i % 997, static_cast<std::uint8_t>(i));
    for (int b = 0; b < 8; ++b) m[b] = static_cast<std::uint8_t>(i >> (8 * b));
    return m;
}

// Collects failures from all four threads under one mutex. It keeps a count and only the earliest
// description, which the final expectation prints.
class Failures {
public:
    void add(const std::string& what) {
        std::lock_guard lock(mMutex);
        if (mCount++ == 0) mFirst = what;
    }
    int count() const {
        std::lock_guard lock(mMutex);
        return mCount;
    }
    std::string first() const {
        std::lock_guard lock(mMutex);
        return mFirst;
    }

private:
    mutable std::mutex mMutex;
    int mCount = 0;
    std::string mFirst;
};

class StreamThreadsTest : public StreamFixture {};

TEST_F(StreamThreadsTest, TwoStreamsReadBesideSubscriptionsAndUnsubscriptions) {
    const Q7_Hmd hmd = connected();
    const Opened wandOpened = wandStream(hmd);
    const Opened sdrOpened = sdrStream(hmd);
    ASSERT_TRUE(wandOpened.feed && sdrOpened.feed);
    const Q7_WandStream wands = wandOpened.stream;
    const SdrStream sdr = sdrOpened.stream;
    stand::StreamFeed& wandFeed = *wandOpened.feed;
    stand::StreamFeed& sdrFeed = *sdrOpened.feed;

    std::atomic<bool> producing{true};
    std::atomic<std::uint64_t> wandPushed{0}, sdrPushed{0};
    std::atomic<std::uint64_t> wandRead{0}, sdrRead{0};
    std::atomic<int> cycles{0};
    Failures failures;
    // An upper bound for both readers, so a message that never arrives ends the test instead of
    // blocking it.
    const auto giveUp = std::chrono::steady_clock::now() + kProduceFor + 20s;
    // Reads until production has stopped and everything pushed has been read.
    const auto more = [&](const std::atomic<std::uint64_t>& read, const std::atomic<std::uint64_t>& pushed) {
        // The loop keeps going after production stops until the read count catches up with the
        // pushed count. That is how the readers drain the last window of messages.
        return (producing.load() || read.load() < pushed.load()) && std::chrono::steady_clock::now() < giveUp;
    };

    std::thread wandReader([&] {
        Q7_WandStreamEvent event;
        while (more(wandRead, wandPushed)) {
            const Q7_Result r = q7_wndReadStream(wands, &event, 100);
            // The 100 ms timeout only brings the loop back to re-check more(), so the reader
            // notices when production has ended.
            if (r == Q7_ERROR_TIMEOUT) continue;
            // Message i carries i as its first analog value, and the binding puts a message's
            // first analog value in the report's analog[1]. The float holds each count exactly
            // while counts stay below 2^24.
            if (r != Q7_SUCCESS || event.type != Q7_WAND_EVENT_REPORT || event.wandId != kWand ||
                event.report.analog[1] != static_cast<float>(wandRead.load())) {
                failures.add("wand message " + std::to_string(wandRead.load()) + ": result " + std::to_string(r) +
                             ", type " + std::to_string(event.type) + ", value " +
                             std::to_string(event.report.analog[1]));
            }
            // The count advances even after a failure, so later messages are still checked against
            // their own numbers. The producer also uses this count to size its window.
            ++wandRead;
        }
    });
    std::thread sdrReader([&] {
        while (more(sdrRead, sdrPushed)) {
            const std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            const Q7_Result r = q7_sdrReadStream(sdr, &data, &length, 100);
            if (r == Q7_ERROR_TIMEOUT) continue;
            // Rebuilds the expected bytes from the read count, so a lost, repeated or reordered
            // message shows as a mismatch.
            if (r != Q7_SUCCESS || std::vector<std::uint8_t>(data, data + length) != sdrMessage(sdrRead.load())) {
                failures.add("sensor-data message " + std::to_string(sdrRead.load()) + ": result " + std::to_string(r));
            }
            ++sdrRead;
        }
    });
    // Adds and removes entries in both stream tables while the two readers keep finding theirs.
    // Each cycle opens and closes one stream of each kind.
    std::thread churn([&] {
        const host::proto::SdrStreamEnables enables{};
        while (producing.load()) {
            Q7_WandStream w = 0;
            Q7_WandStreamEvent event;
            if (q7_hmdSubscribeWands(hmd, &w) != Q7_SUCCESS) {
                failures.add("wand subscription");
            } else {
                // With a zero timeout, a brand-new stream must have nothing to read. A message
                // here would mean another stream's message reached it.
                if (q7_wndReadStream(w, &event, 0) != Q7_ERROR_TIMEOUT) failures.add("a message on a new wand stream");
                if (q7_wndUnsubscribe(w) != Q7_SUCCESS) failures.add("wand unsubscription");
            }
            SdrStream s = 0;
            if (q7_hmdSubscribeSdr(hmd, &s) != Q7_SUCCESS) {
                failures.add("sensor-data subscription");
            } else {
                const std::uint8_t* data = nullptr;
                std::uint32_t length = 0;
                if (q7_sdrSetStreamEnables(s, &enables) != Q7_SUCCESS) failures.add("stream enables");
                if (q7_sdrReadStream(s, &data, &length, 0) != Q7_ERROR_TIMEOUT) {
                    failures.add("a message on a new sensor-data stream");
                }
                if (q7_sdrUnsubscribe(s) != Q7_SUCCESS) failures.add("sensor-data unsubscription");
            }
            ++cycles;
        }
    });

    stand::WandScript script;
    const auto stop = std::chrono::steady_clock::now() + kProduceFor;
    while (std::chrono::steady_clock::now() < stop) {
        bool pushed = false;
        // The producer pushes only while fewer than kAhead messages are unread. With 40 pushed and
        // 8 read the gap is 32, so it waits; the feed never holds more than 32 pending messages
        // per stream.
        if (wandPushed.load() - wandRead.load() < kAhead) {
            stand::WandState state;
            state.wandId = kWand;
            state.flags = stand::kWandAnalogValid;
            state.analog = {static_cast<float>(wandPushed.load()), 0, 0};
            wandFeed.push(script.message(state));
            ++wandPushed;
            pushed = true;
        }
        if (sdrPushed.load() - sdrRead.load() < kAhead) {
            sdrFeed.push(sdrMessage(sdrPushed.load()));
            ++sdrPushed;
            pushed = true;
        }
        // Sleeps only when both windows are full, so the loop does not spin while the readers
        // catch up.
        if (!pushed) std::this_thread::sleep_for(1ms);
    }
    // Production stops first so the churn thread's loop ends. The readers then drain what is left
    // and stop through more().
    producing = false;
    churn.join();
    wandReader.join();
    sdrReader.join();

    EXPECT_EQ(failures.count(), 0) << "first: " << failures.first();
    // Equal counts plus the per-message checks mean each pushed message was read exactly once, in
    // order.
    EXPECT_EQ(wandRead.load(), wandPushed.load());
    EXPECT_EQ(sdrRead.load(), sdrPushed.load());
    // These lower bounds make sure the run did real work and did not pass with almost no traffic.
    EXPECT_GT(wandPushed.load(), 100u);
    EXPECT_GT(sdrPushed.load(), 100u);
    EXPECT_GT(cycles.load(), 0);
    // Records the totals in the test's XML output.
    RecordProperty("wand_messages", std::to_string(wandPushed.load()));
    RecordProperty("sdr_messages", std::to_string(sdrPushed.load()));
    RecordProperty("subscription_cycles", std::to_string(cycles.load()));
}

}  // namespace
