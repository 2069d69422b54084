/*
 * Runs one thread that makes scene records and pushes them into whatever feeds the callback
 * returns on each pass. choose() stores the latest choice and bumps a counter under mMutex. run()
 * sees the counter change, stamps the configuration time, and sends each feed one configuration
 * per choice number before any frame. Frames are due every scene::kFramePeriodNs, and a feed whose
 * backlog is too large skips them. The destructor sets mStopping and joins the thread.
 */
#include "standins/host_service/windows/sensor_source.h"

#include <chrono>
#include <map>

namespace standins::host_service {
namespace {

// Messages a stream may hold back before it misses frames: about two frames.
constexpr std::uint64_t kMaxBacklog = 12;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SensorSource::SensorSource(Feeds feeds) : mFeeds(std::move(feeds)) {
    // Started last, after mFeeds is set, since every member is declared before mThread.
    mThread = std::thread([this] { run(); });
}

SensorSource::~SensorSource() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    mThread.join();
}

void SensorSource::choose(const scene::Choice& choice) {
    {
        std::lock_guard lock(mMutex);
        mChoice = choice;
        ++mChoiceNumber;
    }
    mWake.notify_all();
}

void SensorSource::send(StreamFeed& feed, FeedState& state, const std::vector<scene::Bytes>& records) {
    for (const auto& r : records) {
        feed.push(r);
        ++state.pushed;
    }
}

void SensorSource::run() {
    // Keyed by raw feed pointer. An entry outlives a feed that the callback no longer returns.
    std::map<const StreamFeed*, FeedState> states;
    std::int64_t configuredAt = 0;
    std::uint64_t configuredNumber = 0;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        scene::Choice choice;
        std::uint64_t number = 0;
        {
            std::unique_lock lock(mMutex);
            // Until the next frame is due, or a new choice comes.
            mWake.wait_until(lock, next, [&] { return mStopping || mChoiceNumber != configuredNumber; });
            if (mStopping) return;
            if (!mChoice) {
                // With no choice yet, only the deadline moves on, so nothing is sent.
                next = std::chrono::steady_clock::now() + std::chrono::nanoseconds(scene::kFramePeriodNs);
                continue;
            }
            choice = *mChoice;
            number = mChoiceNumber;
        }
        if (number != configuredNumber) {
            configuredNumber = number;
            configuredAt = nowNs();
        }
        const bool frameDue = std::chrono::steady_clock::now() >= next;
        // A frame is always later than the configuration it follows.
        const std::int64_t stamp = std::max(nowNs(), configuredAt + 1);
        const std::vector<scene::Bytes> frame =
            frameDue ? scene::frame(choice, mFrames.load(), stamp) : std::vector<scene::Bytes>{};
        for (const auto& feed : mFeeds()) {
            FeedState& state = states[feed.get()];
            if (state.configured != number) {
                send(*feed, state, scene::configure(choice, configuredAt));
                state.configured = number;
            }
            // A frame goes in while pushed minus sent is at most 12: with 20 pushed and 8 sent it
            // is queued, with 21 pushed and 8 sent it is skipped.
            if (!frame.empty() && state.pushed - feed->sent() <= kMaxBacklog) send(*feed, state, frame);
        }
        if (frameDue) {
            // An empty frame from a due tick is not counted.
            if (!frame.empty()) ++mFrames;
            next += std::chrono::nanoseconds(scene::kFramePeriodNs);
            // After a stall, frames go on from now rather than catch up.
            if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
        }
    }
}

}  // namespace standins::host_service
