// The generated reading code against records built field id by field id: every
// field the client reads comes back with the value written at its id.
#include <gtest/gtest.h>

#include "hmd/sensors/recording/dispatch.h"
#include "standins/sdr_records/sdr_records.h"

namespace {

namespace rec = hmd::sensors::recording;
namespace sdr = standins::sdr_records;

template <typename Table>
const Table* recordOf(const sdr::Bytes& m) {
    // The verifier checks that every offset stays inside the m.size() bytes before any field is
    // read, so a malformed buffer fails here rather than in an accessor.
    flatbuffers::Verifier verifier(m.data(), m.size());
    EXPECT_TRUE(rec::VerifySensorDataBuffer(verifier));
    // record_as<Table> yields nullptr when the union holds a different record type. For that
    // reason the check uses EXPECT_NE, not ASSERT: gtest's ASSERT macros need a void function. The
    // caller must therefore ASSERT on the returned pointer itself.
    const auto* t = rec::GetSensorData(m.data())->record_as<Table>();
    EXPECT_NE(t, nullptr);
    return t;
}

// Every value written is distinct from the others, so a field read from a neighbouring id fails
// its comparison instead of passing by coincidence.
TEST(SensorDataSchema, TrackerCalibrationFields) {
    const auto m = sdr::trackerCalibration(
        {.cameraPose = {{0.5f, 0.1f, 0.2f, 0.3f, 4, 5, 6}},
         .htCamera = sdr::LensCalibration{.principalPoint = sdr::Vec2{320, 240},
                                          .skew = 0.25f,
                                          .distortionCenter = sdr::Vec2{321, 241},
                                          .distortion = std::array<float, 8>{1, 2, 3, 4, 5, 6, 7, 8},
                                          .aux = std::array<float, 8>{11, 12, 13, 14, 15, 16, 17, 18},
                                          .distortionScale = 300,
                                          .focalLength = 2,
                                          .unreadFields = true},
         .unreadFields = true});
    const auto* c = recordOf<rec::GlassesTrackerCalibration>(m);
    // This stops the test before the dereferences below when the record or either nested table is
    // missing.
    ASSERT_TRUE(c && c->camera_pose() && c->ht_camera_calibration());
    const auto& pose = *c->camera_pose();
    // The pose's rotation is written w first, {0.5, 0.1, 0.2, 0.3}, followed by the position {4,
    // 5, 6}.
    EXPECT_EQ(pose.rotation().w(), 0.5f);
    EXPECT_EQ(pose.rotation().x(), 0.1f);
    EXPECT_EQ(pose.rotation().y(), 0.2f);
    EXPECT_EQ(pose.rotation().z(), 0.3f);
    EXPECT_EQ(pose.position().x(), 4);
    EXPECT_EQ(pose.position().y(), 5);
    EXPECT_EQ(pose.position().z(), 6);
    const auto& lens = *c->ht_camera_calibration();
    EXPECT_EQ(lens.principal_point()->x(), 320);
    EXPECT_EQ(lens.principal_point()->y(), 240);
    EXPECT_EQ(lens.skew(), 0.25f);
    EXPECT_EQ(lens.distortion_center()->x(), 321);
    EXPECT_EQ(lens.distortion_center()->y(), 241);
    const auto& d = *lens.distortion_coefficients();
    // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
    // k1 to k6, then p1 and p2, must read back as 1 to 8 in that order.
    EXPECT_EQ((std::array{d.k1(), d.k2(), d.k3(), d.k4(), d.k5(), d.k6(), d.p1(), d.p2()}),
              (std::array<float, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Only the first and last of the eight aux values, 11 and 18, are checked.
    EXPECT_EQ(lens.aux_coefficients()->c()->Get(0), 11);
    EXPECT_EQ(lens.aux_coefficients()->c()->Get(7), 18);
    EXPECT_EQ(lens.distortion_scale(), 300);
    EXPECT_EQ(lens.focal_length(), 2);
    // The unread calibrations sit at their own ids, not at the HT camera's.
    EXPECT_NE(c->unread_14(), nullptr);
    EXPECT_NE(c->unread_17(), nullptr);
    // The expected 5 differs from the HT camera's 300, so reading the HT slot here would fail.
    EXPECT_EQ(c->unread_14()->distortion_scale(), 5);
}

// Each block builds and reads one record type in its own scope, which lets the names m and the
// record pointer be reused.
TEST(SensorDataSchema, FrameRecordFields) {
    {
        // The negative timestamp checks that the sign survives the round trip.
        const auto m = sdr::cameraBlobFrame(-7, {{1.5f, 2.5f}, {3.5f, 4.5f}});
        const auto* f = recordOf<rec::CameraBlobFrame>(m);
        ASSERT_TRUE(f && f->blobs());
        EXPECT_EQ(f->timestamp(), -7);
        ASSERT_EQ(f->blobs()->size(), 2u);
        // The second blob, {3.5, 4.5}, is read, so an off-by-one index shows.
        EXPECT_EQ(f->blobs()->Get(1)->x(), 3.5f);
        EXPECT_EQ(f->blobs()->Get(1)->y(), 4.5f);
    }
    {
        // The timestamp needs more than 32 bits; a field stored narrower would lose its top bits.
        const auto m = sdr::cameraImageRegion(
            {.timestamp = 0x123456789, .first = true, .last = false, .format = 2,
             .tile = sdr::ImageTile{.imageWidth = 640, .imageHeight = 480, .pixelFormat = 2, .x = 3, .y = 4,
                                    .width = 1, .height = 2, .pixels = sdr::Bytes{9, 8, 7, 6}}});
        const auto* r = recordOf<rec::CameraImageRegion>(m);
        ASSERT_TRUE(r && r->tile() && r->tile()->pixels());
        EXPECT_EQ(r->timestamp(), 0x123456789);
        // The flags written as true and false come back as 1 and 0.
        EXPECT_EQ(r->first_region(), 1);
        EXPECT_EQ(r->last_region(), 0);
        EXPECT_EQ(r->format(), 2);
        const auto& t = *r->tile();
        EXPECT_EQ(t.image_width(), 640);
        EXPECT_EQ(t.image_height(), 480);
        EXPECT_EQ(t.pixel_format(), 2);
        EXPECT_EQ(t.x(), 3);
        EXPECT_EQ(t.y(), 4);
        EXPECT_EQ(t.width(), 1);
        EXPECT_EQ(t.height(), 2);
        // The pixel bytes are copied into a vector so gtest can compare and print them whole.
        EXPECT_EQ(std::vector<std::uint8_t>(t.pixels()->begin(), t.pixels()->end()),
                  (std::vector<std::uint8_t>{9, 8, 7, 6}));
    }
    {
        const auto m = sdr::streamConfigChange({.timestamp = -2, .htImages = 1, .blobs = 2, .byte3 = 3,
                                                .cameraMode = 4, .scaleShift = 5, .byte6 = 6, .poses = 7,
                                                .byte8 = 8, .byte9 = 9, .ttImages = 10, .byte11 = 11});
        const auto* s = recordOf<rec::StreamConfigChange>(m);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->timestamp(), -2);
        // The accessors are listed in the order the fields were written, so they must read 1 to
        // 11.
        EXPECT_EQ((std::array{s->htImages(), s->blobs(), s->byte3(), s->cameraMode(), s->scaleShift(), s->byte6(),
                              s->poses(), s->byte8(), s->byte9(), s->ttImages(), s->byte11()}),
                  (std::array<std::uint8_t, 11>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    }
    {
        const auto m = sdr::visualPoseUpdate({.timestamp = 12,
                                              .firstPosition = {{1, 2, 3}},
                                              .firstRotation = {{4, 5, 6, 7}},
                                              .secondPosition = {{8, 9, 10}},
                                              .secondRotation = {{11, 12, 13, 14}}});
        const auto* u = recordOf<rec::VisualPoseUpdate>(m);
        ASSERT_TRUE(u && u->first_position() && u->second_rotation());
        EXPECT_EQ(u->timestamp(), 12);
        EXPECT_EQ(u->first_position()->z(), 3);
        // A rotation is written w first: {4, 5, 6, 7} gives w = 4 and z = 7.
        EXPECT_EQ(u->first_rotation()->w(), 4);
        EXPECT_EQ(u->first_rotation()->z(), 7);
        EXPECT_EQ(u->second_position()->x(), 8);
        EXPECT_EQ(u->second_rotation()->w(), 11);
        EXPECT_EQ(u->second_rotation()->x(), 12);
    }
}

}  // namespace
