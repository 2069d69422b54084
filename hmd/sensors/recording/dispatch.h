// The sensor-data stream's records: the generated schema code, the processor
// interface with one handler per record kind, and the dispatcher that verifies
// one message and calls the handler of its kind.
//
// The dispatcher keeps no state; a message is read in place, during the call
// only. It does not copy a message whose bytes are not aligned: callers hand it
// buffers from the heap, as the stream's reader does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "hmd/sensors/recording/sensor_data_generated.h"

namespace hmd::sensors::recording {

// The generated verifier of the record union, under the name its users know.
inline bool VerifySensorDataUnion(flatbuffers::Verifier& verifier, const void* record, SensorRecord type) {
    return VerifySensorRecord(verifier, record, type);
}

// Handlers of the stream's records. Every handler gets its member table, which
// is null when a message names the kind but carries no table; one that is not
// overridden does nothing and succeeds. The dispatcher does not own the
// processor.
class SensorDataProcessor {
public:
    virtual ~SensorDataProcessor() = default;

    virtual core::Result<void> setGlassesTrackerCalibration(const GlassesTrackerCalibration*) { return {}; }
    virtual core::Result<void> processDeviceInfo(const DeviceInfo*) { return {}; }
    virtual core::Result<void> processCameraBlobFrame(const CameraBlobFrame*) { return {}; }
    virtual core::Result<void> processProjectedBlobFrame(const ProjectedBlobFrame*) { return {}; }
    virtual core::Result<void> processCameraImageRegion(const CameraImageRegion*) { return {}; }
    // One sample of an IMU frame, copied out of the message.
    virtual core::Result<void> processImuSample(const ImuSample&) { return {}; }
    virtual core::Result<void> processVisualPoseUpdate(const VisualPoseUpdate*) { return {}; }
    virtual core::Result<void> processStreamConfigChange(const StreamConfigChange*) { return {}; }
    virtual core::Result<void> processWandDebugUpdate(const WandDebugUpdate*) { return {}; }
    virtual core::Result<void> processTextRecord(const TextRecord*) { return {}; }
    // Every verified message, before its kind's handler; a failure stops the message.
    virtual core::Result<void> processSensorData(const SensorData*, const std::uint8_t*, std::size_t) { return {}; }
};

// Verifies one message (depth at most 64, at most 1,000,000 tables, alignment
// checked, no file identifier) and hands its record to the processor. A message
// that fails verification reaches no handler and fails with internal error 1;
// a handler's failure is returned unchanged. An IMU frame's samples are handed
// over one by one, and a failing sample does not stop the others.
core::Result<void> dispatch(const std::uint8_t* data, std::size_t size, SensorDataProcessor& processor);

}  // namespace hmd::sensors::recording
