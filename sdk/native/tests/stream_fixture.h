// The stream tests' rig: the flat API's rig (stand-in service in this process,
// simulated glasses) with the service's side of the streams it hands out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/native/VantrelNative.h"
#include "sdk/native/api_state.h"
#include "sdk/native/sdr_streams.h"
#include "sdk/native/tests/api_fixture.h"
#include "standins/host_service/windows/stream_feed.h"

namespace native_test {

inline constexpr std::uint16_t kListWands = 0x2105;
inline constexpr std::uint16_t kSubscribeSdr = 0x2120;
inline constexpr std::uint16_t kEnables = 0x2121;
inline constexpr std::uint16_t kSubscribeWands = 0x2200;

// Unsubscribes the streams its helpers subscribed: streams outlive the API's
// shut-down, and each test starts without any.
class StreamFixture : public ApiFixture {
protected:
    // A subscribed stream and the service's side of it (none when the
    // subscription failed).
    struct Opened {
        Q7_Hmd hmd = 0;
        std::uint64_t stream = ~0ull;
        std::shared_ptr<stand::StreamFeed> feed;
    };

    void TearDown() override {
        for (const auto stream : mWandStreams) q7_wndUnsubscribe(stream);
        for (const auto stream : mSdrStreams) q7_sdrUnsubscribe(stream);
        ApiFixture::TearDown();
    }

    Opened wandStream(Q7_Hmd hmd) { return subscribe(q7_hmdSubscribeWands, hmd, mWandStreams); }
    Opened sdrStream(Q7_Hmd hmd) { return subscribe(q7_hmdSubscribeSdr, hmd, mSdrStreams); }
    // The rig's glasses, connected, and a stream of theirs.
    Opened wandStream() { return wandStream(connected()); }
    Opened sdrStream() { return sdrStream(connected()); }

    // Until a read of the stream on another thread has found its record, which
    // it then holds until it returns: the table, that read and this check each
    // hold one reference.
    template <typename Record>
    static bool waitForReader(vantrel::details::StreamTable<Record> vantrel::details::ApiState::*table,
                              std::uint64_t stream) {
        return testsupport::waitFor(
            [&] { return (vantrel::details::apiState().*table).find(stream).use_count() >= 3; }, 5s);
    }

private:
    Opened subscribe(Q7_Result (*subscribeFunction)(Q7_Hmd, std::uint64_t*), Q7_Hmd hmd,
                     std::vector<std::uint64_t>& subscribed) {
        Opened opened;
        opened.hmd = hmd;
        EXPECT_EQ(subscribeFunction(hmd, &opened.stream), Q7_SUCCESS);
        subscribed.push_back(opened.stream);
        const auto streams = service->streams();
        if (!streams.empty()) opened.feed = streams.back().feed;
        EXPECT_NE(opened.feed, nullptr);
        return opened;
    }

    std::vector<std::uint64_t> mWandStreams;
    std::vector<std::uint64_t> mSdrStreams;
};

}  // namespace native_test
