// A producer allocates runs of a shared ring and fills them; a consumer checks
// and releases them in order, as the two sides of a shared-memory pipe do. Run
// under the thread sanitizer.
#include "utils/pipe/ring_allocator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Carries each run's offset and size from producer to consumer in allocation order. The one
// condition variable is notified both when a run is queued and when one is released, so it serves
// the consumer's wait for work and the producer's wait for room.
struct Handoff {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::uint32_t, std::uint32_t>> queue;
    bool done = false;
};

TEST(RingAllocatorStress, ProducerAndConsumerShareTheRing) {
    constexpr std::uint32_t kRing = 8192;
    constexpr int kMessages = 20000;
    utils::pipe::RingAllocator ring(kRing);
    std::vector<std::uint8_t> bytes(kRing);
    Handoff handoff;

    std::thread consumer([&] {
        for (int n = 0; n < kMessages; ++n) {
            std::pair<std::uint32_t, std::uint32_t> run;
            {
                std::unique_lock lock(handoff.mutex);
                handoff.changed.wait(lock, [&] { return !handoff.queue.empty(); });
                run = handoff.queue.front();
                handoff.queue.pop_front();
            }
            // Each byte must still hold the low byte of the message number, e.g. 44 for message
            // 300; a run handed out again before its release would show a later value.
            for (std::uint32_t i = 0; i < run.second; ++i) {
                ASSERT_EQ(bytes[run.first + i], static_cast<std::uint8_t>(n)) << "message " << n;
            }
            // Released in queue order, the order deallocate requires; the notification wakes a
            // producer waiting for room.
            ASSERT_TRUE(ring.deallocate(run.first, run.second));
            handoff.changed.notify_all();
        }
    });

    for (int n = 0; n < kMessages; ++n) {
        // Sizes from 1 to 3000 in a scattered order, e.g. 1 for n = 0 and 1 + 2761 = 2762 for n =
        // 1; the product wraps in 32 bits, which does not leave that range.
        const std::uint32_t size = 1 + (static_cast<std::uint32_t>(n) * 2654435761u) % 3000;
        core::Result<std::uint32_t> offset = std::errc::not_enough_memory;
        for (;;) {
            offset = ring.allocate(size);
            if (offset) break;
            std::unique_lock lock(handoff.mutex);
            // A release between the failed allocate and taking the lock notifies nobody, so the
            // wait is bounded to 1 ms.
            handoff.changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        std::memset(bytes.data() + *offset, static_cast<std::uint8_t>(n), size);
        {
            std::lock_guard lock(handoff.mutex);
            handoff.queue.emplace_back(*offset, size);
        }
        handoff.changed.notify_all();
    }
    consumer.join();
    EXPECT_EQ(ring.outstanding(), 0u);
}

}  // namespace
