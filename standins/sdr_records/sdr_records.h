// Sensor-data stream records as the glasses' side sends them, for the stand-in
// host service and for tests: one finished FlatBuffers buffer per record, root
// table with the union type at field 0 and the record table at field 1, no file
// identifier.
//
// Built field by field from the record tables with the FlatBuffers builder
// alone, by field id; it does not use the client's generated schema code, so
// that a mistake there is not copied here. Fields given as optional are stored
// only when set, and then even when 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standins::sdr_records {

using Bytes = std::vector<std::uint8_t>;

// The union's type values.
enum RecordType : std::uint8_t {
    kNone = 0,
    kTrackerCalibration = 1,
    kCameraBlobFrame = 2,
    kImuFrame = 3,
    kCameraImageRegion = 4,
    kStreamConfigChange = 5,
    kVisualPoseUpdate = 6,
    kProjectedBlobFrame = 7,
    kDeviceInfo = 8,
    kTextRecord = 9,
    kWandDebugUpdate = 10,
};

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using QuatWxyz = std::array<float, 4>;

struct LensCalibration {
    std::optional<Vec2> principalPoint = std::nullopt;
    std::optional<float> skew = std::nullopt;
    std::optional<Vec2> distortionCenter = std::nullopt;
    std::optional<std::array<float, 8>> distortion = std::nullopt;  // k1..k6, p1, p2
    std::optional<std::array<float, 8>> aux = std::nullopt;
    std::optional<float> distortionScale = std::nullopt;
    std::optional<float> focalLength = std::nullopt;
    bool unreadFields = false;  // also fill the fields the client does not read
};

struct TrackerCalibration {
    std::optional<std::array<float, 7>> cameraPose = std::nullopt;  // rotation w, x, y, z, then position x, y, z
    std::optional<LensCalibration> htCamera = std::nullopt;
    bool unreadFields = false;  // also fill every field the client does not read
};

struct ImageTile {
    std::uint16_t imageWidth = 0;
    std::uint16_t imageHeight = 0;
    std::uint8_t pixelFormat = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::optional<Bytes> pixels = std::nullopt;
};

struct ImageRegion {
    std::int64_t timestamp = 0;
    bool first = false;
    bool last = false;
    std::uint8_t format = 0;
    std::optional<ImageTile> tile = std::nullopt;
};

// Laid out as the stream-enables request; zero fields are not stored.
struct StreamConfig {
    std::int64_t timestamp = 0;
    std::uint8_t htImages = 0;
    std::uint8_t blobs = 0;
    std::uint8_t byte3 = 0;
    std::uint8_t cameraMode = 0;
    std::uint8_t scaleShift = 0;
    std::uint8_t byte6 = 0;
    std::uint8_t poses = 0;
    std::uint8_t byte8 = 0;
    std::uint8_t byte9 = 0;
    std::uint8_t ttImages = 0;
    std::uint8_t byte11 = 0;
};

struct PoseUpdate {
    std::int64_t timestamp = 0;
    std::optional<Vec3> firstPosition = std::nullopt;
    std::optional<QuatWxyz> firstRotation = std::nullopt;
    std::optional<Vec3> secondPosition = std::nullopt;
    std::optional<QuatWxyz> secondRotation = std::nullopt;
};

using OlderImuSample = std::array<std::uint8_t, 32>;
using ImuSample = std::array<std::uint8_t, 40>;

Bytes trackerCalibration(const TrackerCalibration& calibration);
Bytes cameraBlobFrame(std::int64_t timestamp, const std::vector<Vec2>& blobs);
Bytes imuFrame(const std::optional<std::vector<OlderImuSample>>& older,
               const std::optional<std::vector<ImuSample>>& current);
Bytes cameraImageRegion(const ImageRegion& region);
Bytes streamConfigChange(const StreamConfig& config);
Bytes visualPoseUpdate(const PoseUpdate& update);
// The kinds the client does not read, with every field filled.
Bytes projectedBlobFrame();
Bytes deviceInfo();
Bytes textRecord(const std::string& text);
Bytes wandDebugUpdate(std::size_t entries = 2);
// A root that names a kind (any value) and carries no table.
Bytes recordWithoutTable(std::uint8_t type);
// A root that names a kind and carries an empty table.
Bytes recordWithEmptyTable(std::uint8_t type);

// One whole image as regions of at most tileRows rows each, the first and last
// flagged (one region carries both for a small image). Pixels: width x height x
// bytes a pixel (1 for format 1, 2 for format 2), rows top to bottom.
std::vector<Bytes> imageRegions(std::int64_t timestamp, std::uint8_t format, std::uint16_t width,
                                std::uint16_t height, const Bytes& pixels, std::uint16_t tileRows);

}  // namespace standins::sdr_records
