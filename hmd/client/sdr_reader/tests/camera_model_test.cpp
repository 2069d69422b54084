/*
 * Tests the HT camera lens model. lensIntrinsicsFromCalibration and readLensCalibration read the
 * lens table from a serialized tracker-calibration record, and distortPoint maps a point through
 * the resulting intrinsics. Each test builds the record with the sdr helpers and reads the table
 * back through GetSensorData. It then checks the mapped pixels against hand-worked numbers or
 * against the same projection written out in double precision. Refused calibrations must leave the
 * caller's intrinsics untouched, bit for bit.
 */
#include "hmd/client/sdr_reader/camera_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "standins/sdr_records/sdr_records.h"

namespace {

using hmd::client::sdr_reader::distortPoint;
using hmd::client::sdr_reader::LensIntrinsics;
namespace sdr = standins::sdr_records;
namespace rec = hmd::sensors::recording;

// A calibration record kept alive with the lens table it carries.
struct Calibration {
    explicit Calibration(const sdr::LensCalibration& lens)
        : bytes(sdr::trackerCalibration({.htCamera = lens})) {}
    // Returns a reference into bytes, so the table is valid only while this Calibration lives; the
    // record is kept as a member for that reason.
    const rec::CameraCalibration& lens() const {
        return *rec::GetSensorData(bytes.data())->record_as_GlassesTrackerCalibration()->ht_camera_calibration();
    }
    sdr::Bytes bytes;
};

// Compares object representations, so 0.0 and -0.0 count as different and a NaN matches itself,
// which == on floats would not give.
bool sameBits(const LensIntrinsics& a, const LensIntrinsics& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(LensModel, DefaultLensMapsEveryPointToItself) {
    const LensIntrinsics identity;
    // The points include zero, negative and large values, so the identity is shown away from the
    // origin and on both sides of it.
    for (const std::array<float, 2> p : {std::array{0.0f, 0.0f}, {1.0f, 0.0f}, {-3.5f, 2.25f}, {640.0f, -480.0f}}) {
        const auto q = distortPoint(identity, p);
        EXPECT_FLOAT_EQ(q[0], p[0]);
        EXPECT_FLOAT_EQ(q[1], p[1]);
    }
}

TEST(LensModel, NumericExamples) {
    struct Case {
        const char* name;
        sdr::LensCalibration lens;
        std::array<float, 2> in, out;
    } cases[] = {
        {"pinhole and distortion scale",
         {.principalPoint = sdr::Vec2{320, 240}, .skew = 0.0f, .distortionCenter = sdr::Vec2{320, 240},
          .distortionScale = 2.0f, .focalLength = 2.0f},
         {0.5f, -0.25f}, {321.0f, 239.5f}},
        {"k1", {.distortion = std::array<float, 8>{0.1f, 0, 0, 0, 0, 0, 0, 0}, .distortionScale = 1.0f},
         {1.0f, 0.0f}, {1.1f, 0.0f}},
        {"p1", {.distortion = std::array<float, 8>{0, 0, 0, 0, 0, 0, 0.1f, 0}, .distortionScale = 1.0f},
         {1.0f, 0.0f}, {1.0f, 0.1f}},
        {"k4 divides", {.distortion = std::array<float, 8>{0, 0, 0, 1.0f, 0, 0, 0, 0}, .distortionScale = 1.0f},
         {1.0f, 0.0f}, {0.5f, 0.0f}},
        {"skew", {.skew = 0.5f, .distortionScale = 1.0f}, {1.0f, 2.0f}, {2.0f, 2.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Calibration calibration(c.lens);
        LensIntrinsics lens;
        // A falsy error code means the calibration was accepted.
        ASSERT_FALSE(hmd::client::sdr_reader::lensIntrinsicsFromCalibration(lens, calibration.lens()));
        const auto q = distortPoint(lens, c.in);
        EXPECT_FLOAT_EQ(q[0], c.out[0]);
        EXPECT_FLOAT_EQ(q[1], c.out[1]);
    }
}

// Every coefficient at work, at a point off both axes; the expected pixel is
// worked out here in double precision.
TEST(LensModel, EveryCoefficientCounts) {
    // The eight distortion values are six radial coefficients, k1 to k3 in the numerator and k4 to
    // k6 in the denominator, followed by p1 and p2.
    const double k[6] = {0.12, -0.07, 0.05, 0.09, -0.04, 0.03}, p1 = 0.015, p2 = -0.025;
    const double focal = 310, skew = 1.5, principalX = 322, principalY = 238, centreX = 318, centreY = 243,
                 scale = 290;
    const Calibration calibration({.principalPoint = sdr::Vec2{float(principalX), float(principalY)},
                                   .skew = float(skew),
                                   .distortionCenter = sdr::Vec2{float(centreX), float(centreY)},
                                   .distortion = std::array<float, 8>{float(k[0]), float(k[1]), float(k[2]), float(k[3]),
                                                                      float(k[4]), float(k[5]), float(p1), float(p2)},
                                   .distortionScale = float(scale),
                                   .focalLength = float(focal)});
    LensIntrinsics lens;
    ASSERT_FALSE(hmd::client::sdr_reader::lensIntrinsicsFromCalibration(lens, calibration.lens()));

    const double u = 0.62, v = -0.45;
    // The point goes through the pinhole first (focal length, skew, principal point), is taken
    // relative to the distortion centre and divided by the scale; after distortion it is scaled
    // back and shifted by the centre.
    const double x = (focal * u + skew * v + principalX - centreX) / scale;
    const double y = (focal * v + principalY - centreY) / scale;
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double radial = (1 + k[0] * r2 + k[1] * r4 + k[2] * r6) / (1 + k[3] * r2 + k[4] * r4 + k[5] * r6);
    const double xd = x * radial + p2 * (r2 + 2 * x * x) + 2 * p1 * x * y;
    const double yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    // The 2e-3 tolerance covers single-precision arithmetic in distortPoint against this
    // double-precision reference.
    const auto q = distortPoint(lens, {float(u), float(v)});
    // Leaving out any one term moves the pixel by more than a pixel.
    EXPECT_NEAR(q[0], scale * xd + centreX, 2e-3);
    EXPECT_NEAR(q[1], scale * yd + centreY, 2e-3);
}

TEST(LensModel, ReadsEveryValueAndDefaultsTheFocalLength) {
    const Calibration full({.principalPoint = sdr::Vec2{1, 2},
                            .skew = 3,
                            .distortionCenter = sdr::Vec2{4, 5},
                            .distortion = std::array<float, 8>{6, 7, 8, 9, 10, 11, 12, 13},
                            .aux = std::array<float, 8>{14, 15, 16, 17, 18, 19, 20, 21},
                            .distortionScale = 4,
                            .focalLength = 22});
    // Each field is copied as given, the eight distortion values split into radial and tangential
    // parts, and 1 / scale is stored: here 1 / 4 = 0.25.
    const auto l = hmd::client::sdr_reader::readLensCalibration(full.lens());
    EXPECT_EQ(l.reciprocalScale, 0.25f);
    EXPECT_EQ(l.distortionScale, 4);
    EXPECT_EQ(l.distortionCenter, (std::array<float, 2>{4, 5}));
    EXPECT_EQ(l.auxCoefficients, (std::array<float, 8>{14, 15, 16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(l.radial, (std::array<float, 6>{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(l.tangential, (std::array<float, 2>{12, 13}));
    EXPECT_EQ(l.principalPoint, (std::array<float, 2>{1, 2}));
    EXPECT_EQ(l.focalLength, 22);
    EXPECT_EQ(l.skew, 3);

    // An absent focal length and an explicit 0 both read as 1.
    for (const auto& focal : {std::optional<float>(), std::optional<float>(0.0f)}) {
        const Calibration c({.distortionScale = 2, .focalLength = focal});
        EXPECT_EQ(hmd::client::sdr_reader::readLensCalibration(c.lens()).focalLength, 1.0f);
    }
    // With no values at all, the scale reads as 0 and its reciprocal as infinity:
    // readLensCalibration itself refuses nothing.
    const Calibration nothing({});
    const auto empty = hmd::client::sdr_reader::readLensCalibration(nothing.lens());
    EXPECT_EQ(empty.distortionScale, 0.0f);
    EXPECT_TRUE(std::isinf(empty.reciprocalScale));
}

TEST(LensModel, DistortionScaleZeroIsRefusedAndTheLensKept) {
    LensIntrinsics previous;
    previous.principalPoint = {7, 8};
    previous.distortionScale = 3;
    // Missing, 0 and -0 are all refused with invalid_argument, and out must still equal previous
    // bit for bit.
    for (const auto& scale : {std::optional<float>(), std::optional<float>(0.0f), std::optional<float>(-0.0f)}) {
        const Calibration c({.principalPoint = sdr::Vec2{320, 240}, .distortionScale = scale});
        LensIntrinsics out = previous;
        EXPECT_EQ(hmd::client::sdr_reader::lensIntrinsicsFromCalibration(out, c.lens()), std::errc::invalid_argument);
        EXPECT_TRUE(sameBits(out, previous));
    }
    // A NaN scale is not refused: the call returns a default error code, whose category is the
    // system category, and the NaN is copied into the intrinsics.
    const Calibration nan({.distortionScale = std::numeric_limits<float>::quiet_NaN()});
    LensIntrinsics out = previous;
    const std::error_code ok = hmd::client::sdr_reader::lensIntrinsicsFromCalibration(out, nan.lens());
    EXPECT_FALSE(ok);
    EXPECT_EQ(ok.category(), std::system_category());
    EXPECT_TRUE(std::isnan(out.distortionScale));
}

}  // namespace
