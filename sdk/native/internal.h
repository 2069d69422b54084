// The viewer's class binding: vantrel::ClientInternal and its headset, over the
// flat q7_ API and the viewer's own sensor-data stream functions. It is the
// shared binding of sdk/native/binding.h with the viewer's client byte (128) on
// reservations and, per headset, a sensor-data thread beside the wand thread:
// while a processor is set, the headset subscribes the glasses' sensor-data
// stream and hands every message to the processor through the record
// dispatcher.
//
// Destroy every headset, then the client, before the process begins to exit,
// never from an exit-time destructor; see sdk/native/binding.h.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hmd/sensors/recording/dispatch.h"
#include "sdk/native/binding.h"
#include "sdk/native/sdr_streams.h"
#include "utils/triple_buffer.h"

namespace vantrel {

class ClientInternal : public details::ClientBase {
public:
    class HeadsetInternal;

    // Starts the flat API (see ClientBase::start); the client shuts it down when
    // destroyed.
    static Result<std::unique_ptr<ClientInternal>> create(std::string applicationId, std::string applicationVersion,
                                                          int graphicsApi);

    // Reserves the glasses under the display name for this application. The
    // glasses id and display name may be 16384 bytes long at most.
    Result<GlassesHandle> reserveHeadset(const std::string& glassesId, const std::string& displayName);

    // Connects the glasses and returns their headset with its wand thread
    // running; the headset then owns the reservation. On failure `glasses` keeps it.
    Result<std::shared_ptr<HeadsetInternal>> connectHeadset(GlassesHandle& glasses, void* graphicsContext);

private:
    friend class details::ClientBase;
    ClientInternal(std::string id, std::string version) noexcept : ClientBase(std::move(id), std::move(version)) {}
};

class ClientInternal::HeadsetInternal : public details::WandHeadset {
public:
    using SensorDataProcessor = hmd::sensors::recording::SensorDataProcessor;

    explicit HeadsetInternal(GlassesHandle glasses) noexcept : WandHeadset(std::move(glasses)) {}
    // Stops the sensor-data thread and unsubscribes its stream, then the wand part.
    ~HeadsetInternal();

    // Hands the sensor-data messages to this processor from now on. The first
    // processor subscribes the stream and starts the sensor-data thread; while
    // the thread runs (also while it subscribes an ended stream again), another
    // one only takes over from the next message; an empty one stops the thread
    // and unsubscribes the stream. The processor's handlers run on the
    // sensor-data thread.
    Result<void> setSdrProcessor(std::shared_ptr<SensorDataProcessor> processor);
    // Stops the sensor-data thread and unsubscribes its stream.
    Result<void> stopSdrThread();

    // Asks the service to carry what `enables` chooses on the sensor-data stream,
    // and keeps the choice: a stream subscribed again after the service ended the
    // old one is sent it too. Q7_ERROR_INVALID_STATE while no stream is
    // subscribed; q7_sdrSetStreamEnables's failure otherwise.
    Result<void> setStreamEnables(const host::proto::SdrStreamEnables& enables);

    // The subscribed sensor-data stream.
    std::optional<SdrStream> sdrStream() const;
    // Whether the service has ended the sensor-data stream and none has taken its
    // place yet: no message comes meanwhile.
    bool sdrStreamEnded() const { return mSdrStreamEnded.load(); }

private:
    // Reads the sensor-data stream (100 ms at a time) and dispatches each message
    // to the newest processor until told to stop. A read that finds the stream
    // ended makes it subscribe again (see details::StreamRecovery) and send the
    // stream enables it was last asked for.
    void sdrThread();
    void dropEndedSdrStream();
    bool subscribeSdrAgain();

    std::atomic<bool> mSdrThreadRunning{true};
    // Guards the stream, which the sensor-data thread replaces while it runs, and
    // the enables.
    mutable std::mutex mSdrStreamMutex;
    std::optional<SdrStream> mSdrStream;
    std::optional<host::proto::SdrStreamEnables> mStreamEnables;
    std::atomic<bool> mSdrStreamEnded{false};
    std::thread mSdrThread;
    utils::TripleBuffer<std::shared_ptr<SensorDataProcessor>> mSdrProcessor;
};

}  // namespace vantrel
