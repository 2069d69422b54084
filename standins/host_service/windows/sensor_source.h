// The stand-in glasses' sensor output: a thread of the stand-in service that
// sends what its glasses see (sensor_scene.h) into every sensor-data stream the
// service has handed out, once a client has chosen what the stream carries with
// its stream enables. A choice starts with a stream configuration and the
// tracker calibration; then come frames, fifteen a second, while the choice asks
// for images. A stream that is handed out later is configured before its first
// frame. A stream whose client does not keep up misses frames, as glasses drop
// what a full stream cannot take, rather than have them pile up.
//
// Deliberately left out: a stream of its own per glasses (every stream gets
// the same frames), and any timing beyond the frame rate.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "standins/host_service/sensor_scene.h"
#include "standins/host_service/windows/stream_feed.h"

namespace standins::host_service {

class SensorSource {
public:
    // The sensor-data streams handed out so far.
    using Feeds = std::function<std::vector<std::shared_ptr<StreamFeed>>()>;

    explicit SensorSource(Feeds feeds);
    ~SensorSource();
    SensorSource(const SensorSource&) = delete;
    SensorSource& operator=(const SensorSource&) = delete;

    // A client's accepted stream enables.
    void choose(const scene::Choice& choice);
    // Frames made so far (sent into at least one stream, or missed by all).
    std::uint64_t frames() const { return mFrames.load(); }

private:
    struct FeedState {
        std::uint64_t configured = 0;  // the choice it was configured for
        std::uint64_t pushed = 0;      // messages queued into it
    };

    void run();
    void send(StreamFeed& feed, FeedState& state, const std::vector<scene::Bytes>& records);

    Feeds mFeeds;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStopping = false;
    std::optional<scene::Choice> mChoice;
    std::uint64_t mChoiceNumber = 0;  // 1 for the first choice
    std::atomic<std::uint64_t> mFrames{0};
    std::thread mThread;
};

}  // namespace standins::host_service
