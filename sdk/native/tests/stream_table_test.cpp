// The flat API's stream table on its own, with a stand-in record in place of a
// stream: handles, a record that outlives its erasure while in use, and the
// table used as the class binding uses it, from several threads at once (run
// under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "sdk/native/stream_table.h"

namespace {

using vantrel::details::StreamTable;

// Counts its own destruction, as a stream's pipe closes when its record goes.
struct FakeStream {
    explicit FakeStream(std::atomic<int>& closed, std::uint8_t tag = 0) : closed(closed), tag(tag) {}
    ~FakeStream() { closed.fetch_add(1); }

    // A read: fills the buffer and checks it, as a reader uses its stream's buffer.
    bool read() {
        ++reads;
        std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(tag + reads));
        return std::all_of(buffer.begin(), buffer.end(),
                           [&](std::uint8_t b) { return b == static_cast<std::uint8_t>(tag + reads); });
    }

    std::atomic<int>& closed;
    std::uint8_t tag;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(512);
    std::uint64_t reads = 0;
};

TEST(StreamTable, HandlesCountFromZeroAndAreNeverReused) {
    std::atomic<int> closed{0};
    StreamTable<FakeStream> table;
    EXPECT_EQ(table.add(std::make_shared<FakeStream>(closed)), 0u);
    EXPECT_EQ(table.add(std::make_shared<FakeStream>(closed)), 1u);
    table.erase(1);
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(table.find(1), nullptr);
    EXPECT_EQ(table.add(std::make_shared<FakeStream>(closed)), 2u);
    EXPECT_NE(table.find(0), nullptr);
    table.erase(1);  // gone already
    table.erase(77);  // never was
    EXPECT_EQ(closed.load(), 1);
    table.clear();
    EXPECT_EQ(closed.load(), 3);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.add(std::make_shared<FakeStream>(closed)), 3u);
}

TEST(StreamTable, ARecordErasedWhileInUseGoesWhenTheUseEnds) {
    std::atomic<int> closed{0};
    StreamTable<FakeStream> table;
    const auto handle = table.add(std::make_shared<FakeStream>(closed));
    auto inUse = table.find(handle);
    table.erase(handle);
    EXPECT_EQ(table.find(handle), nullptr) << "forgotten at once";
    EXPECT_EQ(closed.load(), 0) << "but still open for the read under way";
    EXPECT_TRUE(inUse->read());
    inUse.reset();
    EXPECT_EQ(closed.load(), 1);
}

// Two streams read from two threads while a third subscribes, reads and
// unsubscribes streams of its own and erases one while a fourth reads it.
TEST(StreamTableThreads, TwoReadersBesideSubscriptionsAndUnsubscriptions) {
    std::atomic<int> closed{0};
    StreamTable<FakeStream> table;
    const auto first = table.add(std::make_shared<FakeStream>(closed, 1));
    const auto second = table.add(std::make_shared<FakeStream>(closed, 2));
    constexpr int kReads = 20000;
    std::atomic<bool> failed{false};

    const auto reader = [&](std::uint64_t handle) {
        for (int i = 0; i < kReads; ++i) {
            auto stream = table.find(handle);
            if (!stream || !stream->read()) failed = true;
        }
    };
    std::atomic<bool> readersDone{false};
    std::vector<std::uint64_t> handles;
    // At least one subscription, however late the thread starts: on a loaded
    // machine the readers can be done before it runs at all.
    std::thread subscriber([&] {
        do {
            const auto handle = table.add(std::make_shared<FakeStream>(closed, 3));
            handles.push_back(handle);
            auto stream = table.find(handle);
            if (!stream || !stream->read()) failed = true;
            // Unsubscribed while another thread reads it.
            std::thread late([stream = std::move(stream), &failed]() mutable {
                for (int i = 0; i < 10; ++i) failed = failed || !stream->read();
            });
            table.erase(handle);
            late.join();
        } while (!readersDone.load());
    });
    std::thread one(reader, first);
    std::thread two(reader, second);
    one.join();
    two.join();
    readersDone = true;
    subscriber.join();

    EXPECT_FALSE(failed.load());
    EXPECT_EQ(table.find(first)->reads, static_cast<std::uint64_t>(kReads));
    EXPECT_EQ(table.find(second)->reads, static_cast<std::uint64_t>(kReads));
    ASSERT_FALSE(handles.empty());
    EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));
    EXPECT_EQ(std::set<std::uint64_t>(handles.begin(), handles.end()).size(), handles.size());
    EXPECT_EQ(closed.load(), static_cast<int>(handles.size())) << "each unsubscribed stream closed once";
}

TEST(StreamTableThreads, SubscriptionsOnSeveralThreadsGetDistinctHandles) {
    std::atomic<int> closed{0};
    StreamTable<FakeStream> table;
    constexpr int kEach = 2000;
    std::vector<std::uint64_t> got[3];
    std::vector<std::thread> threads;
    for (auto& out : got) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) out.push_back(table.add(std::make_shared<FakeStream>(closed)));
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (const auto& out : got) all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), 3u * kEach);
    EXPECT_EQ(*all.rbegin(), 3u * kEach - 1);
    for (const auto handle : all) EXPECT_NE(table.find(handle), nullptr);
}

}  // namespace
