#include "standins/host_service/windows/stream_feed.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

namespace standins::host_service {
namespace {

// How long the thread listens to the client between looks at its queue.
constexpr DWORD kIdleListenMs = 2;
// How long one message waits for room in the stream before the thread looks at
// its stop flag again (and then tries once more).
constexpr DWORD kSendWaitMs = 50;
// After a failure, how long the client's last packets are still read, so that a
// shutdown packet that came just before its end of the pipe closed is seen.
constexpr DWORD kLastWordsMs = 50;

bool timedOut(const std::error_code& code) { return code == std::errc::timed_out; }

}  // namespace

StreamFeed::StreamFeed(std::unique_ptr<standins::pipes::StreamPeer> peer) : mPeer(std::move(peer)) {
    mThread = std::thread([this] { run(); });
}

StreamFeed::~StreamFeed() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mThread.join();
}

void StreamFeed::push(std::vector<std::uint8_t> message) {
    std::lock_guard lock(mMutex);
    mQueue.push_back({false, std::move(message)});
}

void StreamFeed::pushShutdown() {
    std::lock_guard lock(mMutex);
    mQueue.push_back({true, {}});
}

bool StreamFeed::waitSent(std::uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mSent.load() >= n; });
}

bool StreamFeed::waitClientShutdown(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mClientShutDown.load(); });
}

void StreamFeed::run() {
    std::optional<Item> item;
    for (;;) {
        {
            std::lock_guard lock(mMutex);
            if (mStopping) break;
            if (!item && !mQueue.empty()) {
                item = std::move(mQueue.front());
                mQueue.pop_front();
            }
        }
        core::Result<void> done;
        if (item) {
            done = item->shutdown ? mPeer->sendShutdown()
                                  : mPeer->send(item->message.data(), static_cast<std::uint32_t>(item->message.size()),
                                                kSendWaitMs);
            if (done) {
                if (!item->shutdown) {
                    std::lock_guard lock(mMutex);
                    ++mSent;
                }
                mChanged.notify_all();
                item.reset();
                continue;
            }
        } else {
            // Takes the client's acknowledgements; succeeds once it has shut down.
            done = mPeer->waitShutdown(kIdleListenMs);
            if (done) break;
        }
        // No room yet, or nothing from the client: try again.
        if (timedOut(done.error())) continue;
        if (!mPeer->clientShutDown()) (void)mPeer->waitShutdown(kLastWordsMs);
        // Not the client going: the stream dies here, and a test that sees its
        // client lose the stream must be able to tell it was this side.
        if (!mPeer->clientShutDown()) {
            std::fprintf(stderr, "stand-in stream feed stopped: %s failed: %s (%d)\n",
                         item ? (item->shutdown ? "shutdown" : "send") : "listen", done.error().message().c_str(),
                         done.error().value());
        }
        break;
    }
    const bool shutDown = mPeer->clientShutDown();
    // The mapping and the control pipe go now; nothing more can be sent.
    mPeer.reset();
    {
        std::lock_guard lock(mMutex);
        mClientShutDown.store(shutDown);
    }
    mChanged.notify_all();
}

}  // namespace standins::host_service
