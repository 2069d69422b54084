#include "standins/host_service/sensor_scene.h"

namespace standins::host_service::scene {

namespace sdr = standins::sdr_records;

int markerLeft(std::uint64_t frame) {
    // Counts the marker's left edges that keep all 32 pixels inside the image: (640 - 32) / 16 + 1
    // = 39, so the last edge is 608 and the square ends exactly at column 640.
    constexpr std::uint64_t kPositions = (kImageWidth - kMarkerSize) / kMarkerStep + 1;
    // Frame 7 puts the marker at 112; frame 39 wraps back to 0.
    return static_cast<int>(frame % kPositions) * kMarkerStep;
}

std::uint8_t texel(bool ttCamera, std::uint64_t frame, int x, int y) {
    const int left = markerLeft(frame);
    // The marker is checked first, so it covers the bands beneath it. At frame 7 that is columns
    // 112..143 and rows 400..431.
    if (x >= left && x < left + kMarkerSize && y >= kMarkerTop && y < kMarkerTop + kMarkerSize) return kMarkerValue;
    // Splits the image into four equal bands, by row for the TT camera and by column for the HT
    // camera. For example y = 479 gives 479 * 4 / 480 = 3, and x = 160 gives 1.
    const int band = ttCamera ? y * 4 / kImageHeight : x * 4 / kImageWidth;
    return kBands[static_cast<std::size_t>(band)];
}

std::vector<Bytes> configure(const Choice& choice, std::int64_t timestamp) {
    const bool tt = choice.ttImages;
    // The TT camera wins when both are chosen. Blobs follow the HT images, and poses are dropped
    // whenever TT images are on.
    const bool ht = choice.htImages && !tt;
    sdr::StreamConfig config{.timestamp = timestamp,
                             .htImages = static_cast<std::uint8_t>(ht),
                             .blobs = static_cast<std::uint8_t>(ht),
                             .poses = static_cast<std::uint8_t>(choice.poses && !tt),
                             .ttImages = static_cast<std::uint8_t>(tt)};
    sdr::LensCalibration lens{.principalPoint = sdr::Vec2{kPrincipalX, kPrincipalY},
                              .skew = 0.0f,
                              .distortionCenter = sdr::Vec2{kPrincipalX, kPrincipalY},
                              .distortion = std::array<float, 8>{kK1, 0, 0, 0, 0, 0, 0, 0},
                              .distortionScale = kDistortionScale,
                              .focalLength = kFocalLength};
    sdr::TrackerCalibration calibration{.cameraPose = std::array<float, 7>{1, 0, 0, 0, 0, 0, 0}, .htCamera = lens};
    return {sdr::streamConfigChange(config), sdr::trackerCalibration(calibration)};
}

std::vector<Bytes> frame(const Choice& choice, std::uint64_t frame, std::int64_t timestamp) {
    const bool tt = choice.ttImages;
    // With no images chosen nothing is sent, even when poses were asked for, because poses ride
    // only with the HT camera.
    if (!tt && !choice.htImages) return {};
    std::vector<Bytes> out;
    if (!tt) {
        // Blob frame first, then the optional pose update; the image regions always come last.
        out.push_back(sdr::cameraBlobFrame(timestamp, std::vector<sdr::Vec2>(kBlobs.begin(), kBlobs.end())));
        if (choice.poses) {
            out.push_back(sdr::visualPoseUpdate({.timestamp = timestamp,
                                                 .firstPosition = kGlassesPosition,
                                                 .firstRotation = kGlassesRotation,
                                                 .secondPosition = kBoardPosition,
                                                 .secondRotation = kBoardRotation}));
        }
    }
    // Row-major, one byte per texel, 640 * 480 bytes.
    Bytes pixels(std::size_t{kImageWidth} * kImageHeight);
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) pixels[std::size_t(y) * kImageWidth + x] = texel(tt, frame, x, y);
    }
    constexpr std::uint8_t kEightBit = 1;
    // Format 1 marks 8-bit texels. With 120 rows per region the 480-row image becomes four region
    // records.
    for (auto& region : sdr::imageRegions(timestamp, kEightBit, kImageWidth, kImageHeight, pixels, kRowsPerRegion)) {
        out.push_back(std::move(region));
    }
    return out;
}

}  // namespace standins::host_service::scene
