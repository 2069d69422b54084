// The stand-in host service: serves the request pipe \\.\pipe\VantrelUnicast and
// the broadcast pipe \\.\pipe\VantrelBroadcast in message mode, several instances
// each, with the behaviour of a ServiceModel that tests script. Runs inside a
// test process or as its own executable (host_service_main.cpp).
//
// Replies that carry a handle get one duplicated into the requesting process
// (the process id of the request): for a lock, the device object, which is an
// event standing in for the glasses' device (created signalled, so a test can see
// it is the real object) unless the options name a device file to open instead
// (the simulated glasses' file, which makes the handle theirs);
// for a stream subscription, the control pipe of a new shared-memory stream,
// whose service side (a StreamFeed) the service keeps so that tests can push
// messages into it, shut it down and see the client shut it down. Refused locks
// and subscriptions carry a handle too, as a real service may do, so that the
// client's duty to close it is tested.
//
// Deliberately left out: the glasses themselves, security beyond refusing remote
// clients, and any persistence.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "standins/host_service/service_model.h"
#include "standins/pipes/pipe_end.h"
#include "standins/host_service/windows/sensor_source.h"
#include "standins/host_service/windows/stream_feed.h"
#include "utils/handle/windows/unique_handle.h"

namespace standins::host_service {

inline constexpr char kUnicastName[] = "VantrelUnicast";
inline constexpr char kBroadcastName[] = "VantrelBroadcast";

struct Options {
    bool unicast = true;
    bool broadcast = true;
    int unicastInstances = 4;
    int broadcastInstances = 4;
    // A file whose handle stands for the glasses' device, in place of the event.
    std::wstring deviceFile;
    // The glasses send their sensor data (SensorSource) into the sensor-data
    // streams once a client's stream enables choose what to send; without it
    // the streams carry only what tests push.
    bool sensorData = false;
    // Runs on the model before the first request is served: what the service
    // knows as it comes up (its glasses, their wands).
    std::function<void(ServiceModel&)> prepare;
};

class HostService {
public:
    struct Stream {
        std::uint16_t requestId;
        std::string glassesId;
        std::shared_ptr<StreamFeed> feed;
        // Shut down by the service as it was handed out (endNewStreams).
        bool endedAtOnce = false;
    };

    // Creates the pipes and starts serving; fails when the names are taken.
    static core::Result<std::unique_ptr<HostService>> start(Options options = {});
    ~HostService();
    HostService(const HostService&) = delete;
    HostService& operator=(const HostService&) = delete;

    ServiceModel& model() { return mModel; }

    // The streams handed out so far, oldest first.
    std::vector<Stream> streams() const;

    // While set, every stream handed out is shut down by the service at once,
    // after its set-up: a service whose glasses keep going as they are asked for.
    void endNewStreams(bool end);

    // Holds the reply to the next request, answered from the model as it is
    // then, until releaseHeldReply(): a test changes the model meanwhile.
    void holdNextReply();
    // Until a reply is held.
    bool waitForHeldReply(std::chrono::milliseconds timeout);
    void releaseHeldReply();

    // Sends one message to every connected broadcast client.
    void broadcast(const Bytes& message);
    void broadcastSetting(const std::string& path);
    // Disconnects every broadcast client (they may connect again).
    void dropBroadcastClients();
    int broadcastClients() const { return mBroadcastClients.load(); }
    // Waits until at least n broadcast clients are connected.
    bool waitForBroadcastClients(int n, std::chrono::milliseconds timeout) const;

    // The device object whose handle is duplicated into clients for locks.
    HANDLE deviceEvent() const { return mDeviceEvent.get(); }
    // Hands over this file as the glasses' device from the next lock on: other
    // glasses plugged in where the old ones were.
    core::Result<void> setDeviceFile(const std::wstring& path);

private:
    HostService() = default;
    void serveUnicast(utils::handle::UniqueHandle instance);
    void serveBroadcast(utils::handle::UniqueHandle instance);
    bool sleepUnlessStopped(std::chrono::milliseconds delay);
    // Holds a reply if one is to be held; false when the service stopped meanwhile.
    bool holdIfAsked();
    void dropClient(standins::pipes::PipeEnd& end);
    void fillHandle(Reply& reply);
    // Hands accepted stream enables to the sensor source.
    void applyStreamEnables(const Bytes& request, const Reply& reply);

    ServiceModel mModel;
    std::atomic<bool> mRunning{false};
    std::vector<std::thread> mThreads;
    utils::handle::UniqueHandle mDeviceEvent;

    mutable std::mutex mMutex;
    std::condition_variable mStopWake;  // also wakes the waits on a held reply
    std::vector<Stream> mStreams;
    bool mEndNewStreams = false;
    bool mHoldNext = false;
    bool mHolding = false;
    // One per connected broadcast client: what is still to be sent to it.
    struct BroadcastPeer {
        std::deque<Bytes> pending;
        bool drop = false;
    };
    std::vector<std::shared_ptr<BroadcastPeer>> mPeers;
    std::atomic<int> mBroadcastClients{0};
    // Last, so that it stops before the streams it sends into go.
    std::unique_ptr<SensorSource> mSensorSource;
};

}  // namespace standins::host_service
