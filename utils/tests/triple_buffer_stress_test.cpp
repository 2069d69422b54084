// One producer, one consumer: the consumer never sees a torn value and never a
// value older than one it has already seen.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "utils/triple_buffer.h"

namespace {

struct Wide {
    std::array<std::uint64_t, 16> words{};
};

TEST(TripleBufferStress, NoTornOrOlderValues) {
    utils::TripleBuffer<Wide> tb;
    constexpr std::uint64_t kCount = 200000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint64_t i = 1; i <= kCount; ++i) {
            Wide w;
            w.words.fill(i);
            tb.publish(w);
        }
        done = true;
    });
    std::uint64_t last = 0;
    std::uint64_t takes = 0;
    bool failed = false;
    while (!failed) {
        const bool finished = done.load();
        if (tb.update()) {
            ++takes;
            const Wide& w = *tb.current();
            for (auto word : w.words) failed |= word != w.words[0];
            failed |= w.words[0] <= last;
            last = w.words[0];
        }
        if (finished && !tb.update()) break;
    }
    producer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(last, kCount) << "the last published value is taken";
    EXPECT_GT(takes, 0u);
}

}  // namespace
