/*
 * Reads lens intrinsics out of a flatbuffer camera calibration and maps normalised image points to
 * distorted pixels. distortPoint applies the pinhole projection (focal length, skew, principal
 * point) and passes the pixel to applyLensDistortion. That function normalises the pixel about the
 * distortion centre, applies a rational radial factor and the tangential terms, and scales the
 * result back to pixels.
 */
#include "hmd/client/sdr_reader/camera_model.h"

namespace hmd::client::sdr_reader {

namespace rec = hmd::sensors::recording;

LensIntrinsics readLensCalibration(const rec::CameraCalibration& c) {
    LensIntrinsics l;
    l.distortionScale = c.distortion_scale();
    l.reciprocalScale = 1.0f / l.distortionScale;
    if (const auto* center = c.distortion_center()) l.distortionCenter = {center->x(), center->y()};
    if (const auto* aux = c.aux_coefficients()) {
        // Reads eight entries of the aux array into the fixed eight-slot field.
        for (flatbuffers::uoffset_t i = 0; i < 8; ++i) l.auxCoefficients[i] = aux->c()->Get(i);
    }
    if (const auto* d = c.distortion_coefficients()) {
        l.radial = {d->k1(), d->k2(), d->k3(), d->k4(), d->k5(), d->k6()};
        l.tangential = {d->p1(), d->p2()};
    }
    if (const auto* p = c.principal_point()) l.principalPoint = {p->x(), p->y()};
    l.focalLength = c.focal_length() == 0.0f ? 1.0f : c.focal_length();
    l.skew = c.skew();
    return l;
}

std::error_code lensIntrinsicsFromCalibration(LensIntrinsics& out, const rec::CameraCalibration& calibration) {
    // The whole record is read into a local first, so out is assigned only after the check passes.
    const LensIntrinsics read = readLensCalibration(calibration);
    if (read.distortionScale == 0.0f) return std::make_error_code(std::errc::invalid_argument);
    out = read;
    // A value-0 code tests false, so callers treat it as success.
    return std::error_code(0, std::system_category());
}

std::array<float, 2> applyLensDistortion(float reciprocalScale, std::array<float, 2> center,
                                         std::array<float, 2> pinholePixel, float scale,
                                         const std::array<float, 3>& num, const std::array<float, 3>& den,
                                         const std::array<float, 2>& tangential) {
    // Dividing by the distortion scale by way of its reciprocal gives a normalised offset; the
    // default scale of 1 leaves the pixel offset as it is.
    const float x = reciprocalScale * (pinholePixel[0] - center[0]);
    const float y = reciprocalScale * (pinholePixel[1] - center[1]);
    const float r2 = x * x + y * y;
    const float r4 = r2 * r2;
    const float r6 = r4 * r2;
    // Example: reciprocalScale 0.5, centre (100, 100), pixel (110, 100) give x = 5, y = 0, r2 =
    // 25; with k1 = 0.01 and all other coefficients 0 the factor is 1.25, xd is 6.25, and with
    // scale 2 the result is (112.5, 100).
    const float radial = (1.0f + num[0] * r2 + num[1] * r4 + num[2] * r6) / (1.0f + den[0] * r2 + den[1] * r4 + den[2] * r6);
    const float p1 = tangential[0], p2 = tangential[1];
    const float xd = x * radial + p2 * (r2 + 2.0f * x * x) + 2.0f * p1 * x * y;
    const float yd = y * radial + p1 * (r2 + 2.0f * y * y) + 2.0f * p2 * x * y;
    // With every coefficient 0 the radial factor is 1 and the tangential terms vanish, so the
    // pixel comes back unchanged.
    return {scale * xd + center[0], scale * yd + center[1]};
}

std::array<float, 2> distortPoint(const LensIntrinsics& l, std::array<float, 2> point) {
    const float u = point[0], v = point[1];
    const std::array<float, 2> pinhole{l.focalLength * u + l.skew * v + l.principalPoint[0],
                                       l.focalLength * v + l.principalPoint[1]};
    // k1..k3 form the radial numerator and k4..k6 the denominator.
    return applyLensDistortion(l.reciprocalScale, l.distortionCenter, pinhole, l.distortionScale,
                               {l.radial[0], l.radial[1], l.radial[2]}, {l.radial[3], l.radial[4], l.radial[5]},
                               l.tangential);
}

}  // namespace hmd::client::sdr_reader
