// What the stand-in service's glasses send on a sensor-data stream, as records:
// once the client has chosen the stream's contents (its stream enables), a
// stream configuration and the tracker calibration; then frame after frame, for
// the HT camera a blob frame, a visual pose update and the camera image, for the
// TT camera its image alone. The glasses track blobs whenever the HT camera's
// images are on, so the configuration they send says blobs then.
//
// Everything here is fixed or follows the frame's number, so that a test can
// work out what a viewer must show: the images' patterns, the blobs' pixels, the
// game board's pose in front of the camera and the camera's lens.
//
// Deliberately left out: IMU samples and every record kind the viewer does not
// read, image scaling (camera mode 0 only), and 16-bit images.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "standins/sdr_records/sdr_records.h"

namespace standins::host_service::scene {

using Bytes = standins::sdr_records::Bytes;

inline constexpr std::uint16_t kImageWidth = 640;
inline constexpr std::uint16_t kImageHeight = 480;
// Each image goes out as regions of this many rows.
inline constexpr std::uint16_t kRowsPerRegion = 120;
// Frames a second, and the time between two frames' timestamps (nanoseconds).
inline constexpr int kFramesPerSecond = 15;
inline constexpr std::int64_t kFramePeriodNs = 1'000'000'000 / kFramesPerSecond;

// The images: four bands of these 8-bit texel values, side by side (vertical
// bands) in the HT camera's image and one above the other in the TT camera's;
// over them a bright square that moves to the right by kMarkerStep pixels a
// frame and starts again at the left, so that pictures of two frames differ.
inline constexpr std::array<std::uint8_t, 4> kBands = {0, 48, 96, 160};
inline constexpr std::uint8_t kMarkerValue = 255;
inline constexpr int kMarkerSize = 32;
inline constexpr int kMarkerTop = 400;
inline constexpr int kMarkerStep = 16;
int markerLeft(std::uint64_t frame);
std::uint8_t texel(bool ttCamera, std::uint64_t frame, int x, int y);

// Blob centres, in image pixels (the image scale is 1).
inline constexpr std::array<std::array<float, 2>, 4> kBlobs = {{{100, 100}, {540, 100}, {100, 380}, {540, 380}}};

// The HT camera sits at the origin, unrotated, looking along its z axis. Its
// lens: a pinhole of focal length 400 pixels about the image centre, then a
// slight barrel distortion (k1) about the same centre, of scale 400 pixels.
inline constexpr float kFocalLength = 400.0f;
inline constexpr float kPrincipalX = 320.0f, kPrincipalY = 240.0f;
inline constexpr float kDistortionScale = 400.0f;
inline constexpr float kK1 = -0.1f;

// The game board's pose in the visual pose updates (the second pose): turned by
// 20 degrees about the x axis, with its centre 1.5 m in front of the camera:
// rotation w, x, y, z and position x, y, z.
inline constexpr std::array<float, 4> kBoardRotation = {0.98480775f, 0.17364818f, 0.0f, 0.0f};
inline constexpr std::array<float, 3> kBoardPosition = {0.0f, -0.51303021f, -1.40953893f};
// The glasses' own pose (the first pose), which viewers do not draw.
inline constexpr std::array<float, 4> kGlassesRotation = {1.0f, 0.0f, 0.0f, 0.0f};
inline constexpr std::array<float, 3> kGlassesPosition = {0.0f, 1.5f, 0.0f};

// What the client chose, from its stream enables. The TT camera's images win
// when both cameras are asked for.
struct Choice {
    bool htImages = false;
    bool ttImages = false;
    bool poses = false;
};

// The records that start a configuration which holds from `timestamp` on: the
// stream configuration, then the tracker calibration.
std::vector<Bytes> configure(const Choice& choice, std::int64_t timestamp);

// The records of frame number `frame`, stamped `timestamp`: for the HT camera
// its blobs, the poses when asked for and then the image's regions; for the TT
// camera the image's regions; nothing when no images were asked for.
std::vector<Bytes> frame(const Choice& choice, std::uint64_t frame, std::int64_t timestamp);

}  // namespace standins::host_service::scene
