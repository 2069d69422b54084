// The stand-in host service's side of one stream it handed out (wand state or
// sensor data): a shared-memory stream peer and a thread of its own that sends,
// in order, what tests or the service queue for the client, and keeps reading
// the client's control packets, so that the client's acknowledgements are taken
// and its shutdown is seen as soon as it comes.
//
// Anything may push from any thread at any time: messages to deliver, and the
// service's own shutdown of the stream. When the client has shut its end down
// (or the service stops) the thread ends and the peer, with its mapping, goes;
// what is still queued then is dropped. A failure of the stream on this side
// ends it too, with a line on standard error that names the error, so that it
// never passes for something the client did.
//
// Deliberately left out: reading what the client writes (neither stream carries
// anything from the client) and sending on a schedule of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "standins/pipes/stream_peer.h"

namespace standins::host_service {

class StreamFeed {
public:
    explicit StreamFeed(std::unique_ptr<standins::pipes::StreamPeer> peer);
    ~StreamFeed();
    StreamFeed(const StreamFeed&) = delete;
    StreamFeed& operator=(const StreamFeed&) = delete;

    // Queues one message for the client.
    void push(std::vector<std::uint8_t> message);
    // Queues the service's shutdown of the stream, after what is queued.
    void pushShutdown();

    // Messages delivered into the stream so far.
    std::uint64_t sent() const { return mSent.load(); }
    // Until at least n messages have been delivered.
    bool waitSent(std::uint64_t n, std::chrono::milliseconds timeout) const;
    // Whether the client has shut the stream down (its shutdown packet, or its
    // end of the control pipe closed).
    bool clientShutDown() const { return mClientShutDown.load(); }
    bool waitClientShutdown(std::chrono::milliseconds timeout) const;

private:
    struct Item {
        bool shutdown = false;
        std::vector<std::uint8_t> message;
    };

    void run();

    std::unique_ptr<standins::pipes::StreamPeer> mPeer;  // the thread's alone
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::deque<Item> mQueue;
    bool mStopping = false;
    std::atomic<std::uint64_t> mSent{0};
    std::atomic<bool> mClientShutDown{false};
    std::thread mThread;
};

}  // namespace standins::host_service
