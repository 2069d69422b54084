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
    // processor subscribes the stream and starts the sensor-data thread; an empty
    // one stops the thread and unsubscribes the stream. The processor's handlers
    // run on the sensor-data thread.
    Result<void> setSdrProcessor(std::shared_ptr<SensorDataProcessor> processor);
    // Stops the sensor-data thread and unsubscribes its stream.
    Result<void> stopSdrThread();

    // The subscribed sensor-data stream, for its stream enables.
    const std::optional<SdrStream>& sdrStream() const { return mSdrStream; }

private:
    // Reads the sensor-data stream (100 ms at a time) and dispatches each message
    // to the newest processor until told to stop.
    void sdrThread();

    std::atomic<bool> mSdrThreadRunning{true};
    std::optional<SdrStream> mSdrStream;
    std::thread mSdrThread;
    utils::TripleBuffer<std::shared_ptr<SensorDataProcessor>> mSdrProcessor;
};

}  // namespace vantrel
