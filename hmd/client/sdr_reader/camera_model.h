// The HT camera's lens model: a pinhole projection followed by a rational radial
// and a tangential distortion, read from a camera calibration record, and the
// camera model that pairs a lens with the camera's pose. Pure computations on
// values, for any thread.
#pragma once

#include <array>
#include <system_error>

#include "hmd/sensors/recording/sensor_data_generated.h"
#include "hmd/viz/geometry.h"

namespace hmd::client::sdr_reader {

// 24 floats in this order. The default maps every point to itself.
struct LensIntrinsics {
    float reciprocalScale = 1.0f;
    float distortionScale = 1.0f;  // the distortion's focal length, in pixels
    std::array<float, 2> distortionCenter{};
    std::array<float, 8> auxCoefficients{};  // carried, used by nothing
    std::array<float, 6> radial{};           // k1 .. k6
    std::array<float, 2> tangential{};       // p1, p2
    std::array<float, 2> principalPoint{};
    float focalLength = 1.0f;
    float skew = 0.0f;
};
static_assert(sizeof(LensIntrinsics) == 24 * sizeof(float));

struct CameraModel {
    hmd::viz::Quat rotation;  // x, y, z, w
    hmd::viz::Vec3 position;
    LensIntrinsics lens;
};

// Absent fields read as 0, but a focal length of 0 (or absent) gives 1; the
// reciprocal of a distortion scale of 0 is infinite.
LensIntrinsics readLensCalibration(const hmd::sensors::recording::CameraCalibration& calibration);

// Refuses a distortion scale of exactly 0 (either sign) with invalid_argument
// and leaves out unchanged; fills out otherwise (NaN included). Does not log.
std::error_code lensIntrinsicsFromCalibration(LensIntrinsics& out,
                                              const hmd::sensors::recording::CameraCalibration& calibration);

// The pixel position of a normalised image point (x / z, y / z of a point in
// camera space).
std::array<float, 2> distortPoint(const LensIntrinsics& lens, std::array<float, 2> point);

// The distortion of a pinhole pixel about the distortion centre.
std::array<float, 2> applyLensDistortion(float reciprocalScale, std::array<float, 2> center,
                                         std::array<float, 2> pinholePixel, float scale,
                                         const std::array<float, 3>& radialNumerator,
                                         const std::array<float, 3>& radialDenominator,
                                         const std::array<float, 2>& tangential);

}  // namespace hmd::client::sdr_reader
