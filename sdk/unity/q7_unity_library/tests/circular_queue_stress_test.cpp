// The frame ring between two threads, as the plug-in uses it: the script thread
// pushes while the render thread pops. Every record arrives whole, once and in
// order. Bounded by its record count and by a deadline, so a fault fails the
// test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "sdk/native/VantrelNative.h"
#include "sdk/unity/q7_unity_library/circular_queue.h"

namespace {

using vantrel::unity::circular_queue;

// Every field of the record carries its number, so that a record read while it
// is being written shows up as a mismatch.
Q7_FrameInfo frame(std::uint32_t n) {
    Q7_FrameInfo info{};
    info.leftTexture = n;
    info.rightTexture = n;
    info.width = static_cast<std::uint16_t>(n);
    info.height = static_cast<std::uint16_t>(n >> 16);
    info.rectX = info.rectWidth = static_cast<float>(n & 0xFFFF);
    for (float& value : info.leftRotation) value = static_cast<float>(n & 0xFFFF);
    for (float& value : info.rightPosition) value = static_cast<float>(n & 0xFFFF);
    return info;
}

bool whole(const Q7_FrameInfo& info, std::uint32_t n) {
    const Q7_FrameInfo expected = frame(n);
    return info.leftTexture == expected.leftTexture && info.rightTexture == expected.rightTexture &&
           info.width == expected.width && info.height == expected.height && info.rectX == expected.rectX &&
           info.rectWidth == expected.rectWidth && info.leftRotation[3] == expected.leftRotation[3] &&
           info.rightPosition[2] == expected.rightPosition[2];
}

TEST(CircularQueueStress, EveryRecordArrivesWholeOnceAndInOrder) {
    constexpr std::uint32_t kCount = 100000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    circular_queue<Q7_FrameInfo, 9> ring;
    std::atomic<bool> timedOut{false};

    std::thread producer([&] {
        for (std::uint32_t n = 1; n <= kCount && !timedOut;) {
            if (ring.full()) {
                std::this_thread::yield();
                continue;
            }
            ring.push(frame(n++));
        }
    });

    std::uint32_t received = 0;
    std::uint32_t broken = 0;
    while (received < kCount) {
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            break;
        }
        if (ring.empty()) {
            std::this_thread::yield();
            continue;
        }
        ++received;
        if (!whole(ring.front(), received)) ++broken;
        ring.pop();
    }
    producer.join();

    EXPECT_FALSE(timedOut) << "received " << received << " of " << kCount;
    EXPECT_EQ(broken, 0u);
    EXPECT_TRUE(ring.empty());
}

}  // namespace
