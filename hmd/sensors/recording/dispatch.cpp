/*
 * Verifies one sensor-data message and routes it. Once verification passes, processSensorData sees
 * the root and the raw bytes, then the handler of the record's kind gets its table. Handler
 * failures are logged with per-kind text and returned with their own code. An IMU frame is split
 * into samples handed over one at a time, and each sample's failure is only logged.
 */
#include "hmd/sensors/recording/dispatch.h"

#include <cstring>
#include <string_view>

#include "logg/log.h"

namespace hmd::sensors::recording {

namespace {

// Nesting-depth and table-count limits for the verifier; a message over either fails verification.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

bool verify(const std::uint8_t* data, std::size_t size) {
    // The verifier takes buffers below 2 GiB only; a larger one is as invalid as
    // a short one.
    if (data == nullptr || size >= FLATBUFFERS_MAX_BUFFER_SIZE) return false;
    // With alignment checking on, a scalar or struct off its natural alignment fails verification.
    flatbuffers::Verifier verifier(data, size, kMaxDepth, kMaxTables, /*check_alignment=*/true);
    return VerifySensorDataBuffer(verifier);
}

// A success passes through untouched; a failure is logged at the caller's location with the
// message, and its error is returned unchanged.
core::Result<void> checked(core::Result<void> result, logg::SourceLocation where, std::string_view message) {
    if (result) return result;
    return logg::logError(where, result.error(), message);
}

// Samples are copied out byte-wise: the verifier checks a vector's alignment for
// its length field only, so a sample inside the message may sit on any 4-byte
// boundary.
core::Result<void> dispatchImuFrame(const ImuFrame* frame, SensorDataProcessor& processor) {
    // sampleSize is the byte size of the sample's form in the message; a failing sample is logged,
    // never returned.
    auto handOver = [&](const std::uint8_t* bytes, std::size_t sampleSize) {
        ImuSample sample;  // zeroed: an older sample leaves the last bytes 0
        std::memcpy(static_cast<void*>(&sample), bytes, sampleSize);
        (void)checked(processor.processImuSample(sample), LOGG_HERE, "failed to process IMU sample for tracking");
    };
    // The current form wins: when imu_samples is present, even empty, legacy_imu_samples is not
    // read.
    if (frame != nullptr && frame->imu_samples() != nullptr) {
        const auto* samples = frame->imu_samples();
        for (flatbuffers::uoffset_t i = 0; i < samples->size(); ++i) {
            // The index is widened before it is multiplied, so the byte offset is computed in
            // size_t.
            handOver(samples->Data() + std::size_t{i} * sizeof(ImuSample), sizeof(ImuSample));
        }
        return {};
    }
    if (frame != nullptr && frame->legacy_imu_samples() != nullptr) {
        const auto* samples = frame->legacy_imu_samples();
        for (flatbuffers::uoffset_t i = 0; i < samples->size(); ++i) {
            handOver(samples->Data() + std::size_t{i} * sizeof(LegacyImuSample), sizeof(LegacyImuSample));
        }
        return {};
    }
    // A null frame, or one with neither sample vector, fails here, unlike other kinds, whose
    // handlers get null.
    return logg::logInternalError(LOGG_HERE, "IMU frame is missing 'imu_samples' field");
}

}  // namespace

core::Result<void> dispatch(const std::uint8_t* data, std::size_t size, SensorDataProcessor& processor) {
    if (!verify(data, size)) {
        return logg::logInternalErrorFmt(LOGG_HERE, "sensor data packet failed verification ({} bytes)", size);
    }
    // The root is read only after verification has passed.
    const SensorData* root = GetSensorData(data);
    // A failure here stops the message before any record handler runs.
    if (auto r = processor.processSensorData(root, data, size); !r) {
        return logg::logError(LOGG_HERE, r.error(), "failed to process sensor data");
    }

    // Null when the message names a kind but carries no table; handlers get that null.
    const void* record = root->record();
    switch (root->record_type()) {
    case SensorRecord::GlassesTrackerCalibration:
        return checked(processor.setGlassesTrackerCalibration(static_cast<const GlassesTrackerCalibration*>(record)),
                       LOGG_HERE, "failed to set glasses tracker calibration");
    case SensorRecord::CameraBlobFrame:
        return checked(processor.processCameraBlobFrame(static_cast<const CameraBlobFrame*>(record)), LOGG_HERE,
                       "failed to process camera blob frame");
    // IMU frames go through sample splitting instead of a single table handler.
    case SensorRecord::ImuFrame:
        return dispatchImuFrame(static_cast<const ImuFrame*>(record), processor);
    case SensorRecord::CameraImageRegion:
        return checked(processor.processCameraImageRegion(static_cast<const CameraImageRegion*>(record)), LOGG_HERE,
                       "failed to process camera image region");
    case SensorRecord::StreamConfigChange:
        return checked(processor.processStreamConfigChange(static_cast<const StreamConfigChange*>(record)),
                       LOGG_HERE, "failed to process stream config change");
    case SensorRecord::VisualPoseUpdate:
        return checked(processor.processVisualPoseUpdate(static_cast<const VisualPoseUpdate*>(record)), LOGG_HERE,
                       "failed to process visual pose update");
    case SensorRecord::ProjectedBlobFrame:
        return checked(processor.processProjectedBlobFrame(static_cast<const ProjectedBlobFrame*>(record)),
                       LOGG_HERE, "failed to process projected blob frame");
    case SensorRecord::DeviceInfo:
        return checked(processor.processDeviceInfo(static_cast<const DeviceInfo*>(record)), LOGG_HERE,
                       "failed to process device info");
    case SensorRecord::TextRecord:
        return checked(processor.processTextRecord(static_cast<const TextRecord*>(record)), LOGG_HERE,
                       "failed to process text record");
    case SensorRecord::WandDebugUpdate:
        return checked(processor.processWandDebugUpdate(static_cast<const WandDebugUpdate*>(record)), LOGG_HERE,
                       "failed to process wand debug update");
    default:  // none, or a kind this client does not know
        return {};
    }
}

}  // namespace hmd::sensors::recording
