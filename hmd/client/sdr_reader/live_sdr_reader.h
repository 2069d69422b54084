// The live sensor-data reader: turns the glasses' sensor-data records into
// camera frames for display.
//
// As a SensorDataProcessor it runs on the sensor-data thread: it assembles
// camera image regions into whole images, gathers the blob list and the pose
// pair of the same timestamp, publishes the newest complete frame and calls the
// new-frame callback (which must only wake the UI thread), and keeps the HT
// camera's lens and pose as a camera model. As a CameraVisualizer::DataSource it
// runs on the UI thread, where it hands the newest frame over and uploads its
// image into the visualizer's texture. The two threads share only two triple
// buffers. It can be built during static initialisation.
//
// Image sizes from the stream are bounded (1 to 4096 pixels each way) before
// anything is allocated. A record whose kind is named without a table is
// ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "hmd/client/sdr_reader/camera_model.h"
#include "hmd/sensors/recording/dispatch.h"
#include "hmd/viz/camera_viz.h"
#include "utils/triple_buffer.h"

namespace hmd::client::sdr_reader {

enum class LiveSdrReaderError : int {
    InvalidImageFormat = 1,
    InvalidImageMetadata = 2,
};

}  // namespace hmd::client::sdr_reader
CORE_DECLARE_ERROR_ENUM(hmd::client::sdr_reader, LiveSdrReaderError)

namespace hmd::client::sdr_reader {

// The largest image width or height the reader accepts.
inline constexpr std::uint32_t kMaxImageSide = 4096;

struct AssembledImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t internalFormat = 0;  // GL
    std::uint32_t pixelFormat = 0;     // GL
    std::uint32_t pixelType = 0;       // GL
    std::uint64_t bytesPerPixel = 0;
    std::vector<std::uint8_t> pixels{};  // rows top to bottom, tightly packed
};

struct PosePair {
    std::optional<hmd::viz::Pose> first;
    std::optional<hmd::viz::Pose> second;
};

// Everything known about one timestamp.
struct AssembledFrame {
    std::int64_t timestamp = 0;
    hmd::viz::ImageFormat format = hmd::viz::ImageFormat::None;
    std::optional<AssembledImage> image;
    std::optional<std::vector<hmd::viz::Blob>> blobs;
    std::optional<PosePair> poses;
    float imageScale = 1.0f;
};

class LiveSdrReader : public hmd::sensors::recording::SensorDataProcessor,
                      public hmd::viz::CameraVisualizer::DataSource {
public:
    // onNewFrame runs on the sensor-data thread; it must not be empty.
    explicit LiveSdrReader(std::function<void()> onNewFrame);
    ~LiveSdrReader() override;
    LiveSdrReader(const LiveSdrReader&) = delete;
    LiveSdrReader& operator=(const LiveSdrReader&) = delete;

    // Sensor-data thread.
    core::Result<void> setGlassesTrackerCalibration(
        const hmd::sensors::recording::GlassesTrackerCalibration* calibration) override;
    core::Result<void> processCameraBlobFrame(const hmd::sensors::recording::CameraBlobFrame* frame) override;
    core::Result<void> processCameraImageRegion(const hmd::sensors::recording::CameraImageRegion* region) override;
    core::Result<void> processVisualPoseUpdate(const hmd::sensors::recording::VisualPoseUpdate* update) override;
    core::Result<void> processStreamConfigChange(const hmd::sensors::recording::StreamConfigChange* config) override;

    // UI thread, with the visualizer's GL context current.
    core::Result<void> updateFrameData(hmd::viz::CameraFrame& frame, int wantedFormat) override;

private:
    struct Assembly {
        std::int64_t timestamp = 0;
        bool inProgress = false;
        std::optional<hmd::viz::ImageFormat> format;
        AssembledImage image;
    };

    // The bodies of the handlers that allocate; the handlers turn an allocation
    // that fails into their error.
    core::Result<void> processCameraBlobFrameGuarded(const hmd::sensors::recording::CameraBlobFrame* frame);
    core::Result<void> processCameraImageRegionGuarded(const hmd::sensors::recording::CameraImageRegion* region);
    core::Result<void> processVisualPoseUpdateGuarded(const hmd::sensors::recording::VisualPoseUpdate* update);
    void finishImage();
    void resetAssembly();
    void publish();

    std::function<void()> mOnNewFrame;
    bool mBlobsExpected = false;
    bool mImagesExpected = false;
    bool mPosesExpected = false;
    std::int64_t mMinimumTimestamp = 0;
    Assembly mAssembly;
    std::map<std::int64_t, AssembledFrame> mPending;
    float mImageScale = 1.0f;
    utils::TripleBuffer<AssembledFrame> mFrames;
    utils::TripleBuffer<CameraModel> mCameraModels;
};

}  // namespace hmd::client::sdr_reader
