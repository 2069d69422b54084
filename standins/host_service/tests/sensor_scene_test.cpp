// The stand-in's sensor-data scene read back through the client's own record
// dispatcher: each record verifies, and together they carry the configuration,
// the lens, the blobs, the board's pose and whole images of the documented
// patterns.
#include "standins/host_service/sensor_scene.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hmd/sensors/recording/dispatch.h"

namespace {

namespace scene = standins::host_service::scene;
namespace rec = hmd::sensors::recording;

// What a run of records carried, in the order it came.
struct Seen : rec::SensorDataProcessor {
    // Record types in arrival order, as reported for each dispatched record.
    std::vector<int> kinds;
    // Each flag widened to int so the four can be compared against one array.
    std::optional<std::array<int, 4>> config;  // htImages, blobs, poses, ttImages
    std::optional<float> distortionScale;
    std::vector<std::array<float, 2>> blobs;
    std::optional<std::array<float, 7>> board;  // position, then rotation w, x, y, z
    // Starts as all zeros and is filled region by region, so a region that never arrives leaves
    // zeros that imageMismatches() will count.
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(std::size_t{scene::kImageWidth} * scene::kImageHeight);
    int firstRegions = 0, lastRegions = 0;

    core::Result<void> processSensorData(const rec::SensorData* root, const std::uint8_t*, std::size_t) override {
        kinds.push_back(static_cast<int>(root->record_type()));
        return {};
    }
    core::Result<void> processStreamConfigChange(const rec::StreamConfigChange* c) override {
        config = std::array<int, 4>{c->htImages(), c->blobs(), c->poses(), c->ttImages()};
        return {};
    }
    core::Result<void> setGlassesTrackerCalibration(const rec::GlassesTrackerCalibration* c) override {
        // Left empty when the calibration carries no HT camera lens.
        if (c->ht_camera_calibration()) distortionScale = c->ht_camera_calibration()->distortion_scale();
        return {};
    }
    core::Result<void> processCameraBlobFrame(const rec::CameraBlobFrame* f) override {
        // Appends across frames, so a test that feeds several frames sees every frame's blobs.
        for (const auto* b : *f->blobs()) blobs.push_back({b->x(), b->y()});
        return {};
    }
    core::Result<void> processVisualPoseUpdate(const rec::VisualPoseUpdate* u) override {
        const auto* p = u->second_position();
        const auto* q = u->second_rotation();
        // Only the second pose, the board's, is kept: position x, y, z and then rotation w, x, y,
        // z.
        board = std::array<float, 7>{p->x(), p->y(), p->z(), q->w(), q->x(), q->y(), q->z()};
        return {};
    }
    core::Result<void> processCameraImageRegion(const rec::CameraImageRegion* r) override {
        const auto* t = r->tile();
        EXPECT_EQ(t->image_width(), scene::kImageWidth);
        EXPECT_EQ(t->image_height(), scene::kImageHeight);
        EXPECT_EQ(r->format(), 1);
        for (int y = 0; y < t->height(); ++y) {
            for (int x = 0; x < t->width(); ++x) {
                // Places each tile at its own x, y offset in the full image, reading the tile's
                // pixels row by row.
                image[std::size_t(t->y() + y) * scene::kImageWidth + t->x() + x] =
                    t->pixels()->Get(static_cast<flatbuffers::uoffset_t>(y * t->width() + x));
            }
        }
        // Summed over all regions: a complete image should set exactly one first and one last
        // flag.
        firstRegions += r->first_region();
        lastRegions += r->last_region();
        return {};
    }

    void feed(const std::vector<scene::Bytes>& records) {
        // A failed dispatch ends only this helper, not the calling test.
        for (const auto& r : records) ASSERT_TRUE(rec::dispatch(r.data(), r.size(), *this));
    }
    // Counts pixels that differ from what texel() gives for that camera and frame; 0 means the
    // whole image matched.
    int imageMismatches(bool tt, std::uint64_t frame) const {
        int n = 0;
        for (int y = 0; y < scene::kImageHeight; ++y) {
            for (int x = 0; x < scene::kImageWidth; ++x) {
                n += image[std::size_t(y) * scene::kImageWidth + x] != scene::texel(tt, frame, x, y) ? 1 : 0;
            }
        }
        return n;
    }
};

TEST(SensorScene, HtCameraSendsBlobsPosesAndItsImage) {
    const scene::Choice ht{.htImages = true, .poses = true};
    Seen seen;
    seen.feed(scene::configure(ht, 1000));
    // The stream configuration first, then the calibration, in the order configure() returns them.
    EXPECT_EQ(seen.kinds, (std::vector<int>{5, 1}));
    EXPECT_EQ(seen.config, (std::array<int, 4>{1, 1, 1, 0}));
    EXPECT_EQ(seen.distortionScale, scene::kDistortionScale);

    seen.kinds.clear();
    seen.feed(scene::frame(ht, 7, 2000));
    // One blob frame, one pose update, then four image regions (480 rows / 120).
    EXPECT_EQ(seen.kinds, (std::vector<int>{2, 6, 4, 4, 4, 4}));
    EXPECT_EQ(seen.blobs.size(), scene::kBlobs.size());
    EXPECT_EQ(seen.blobs.front(), scene::kBlobs.front());
    ASSERT_TRUE(seen.board);
    // Index 1 is the board's position y and index 4 its rotation x, per the layout of `board`.
    EXPECT_EQ((*seen.board)[1], scene::kBoardPosition[1]);
    EXPECT_EQ((*seen.board)[4], scene::kBoardRotation[1]);
    EXPECT_EQ(seen.firstRegions, 1);
    EXPECT_EQ(seen.lastRegions, 1);
    EXPECT_EQ(seen.imageMismatches(false, 7), 0);
    // At frame 8 the marker starts at 128 instead of 112, so some pixels must differ.
    EXPECT_GT(seen.imageMismatches(false, 8), 0) << "the marker moves from frame to frame";
}

TEST(SensorScene, TtCameraSendsItsImageAloneAndNoImagesSendNothing) {
    const scene::Choice tt{.ttImages = true};
    Seen seen;
    seen.feed(scene::configure(tt, 1000));
    EXPECT_EQ(seen.config, (std::array<int, 4>{0, 0, 0, 1}));
    seen.kinds.clear();
    seen.feed(scene::frame(tt, 3, 2000));
    // No blobs or poses for the TT camera, only its four regions.
    EXPECT_EQ(seen.kinds, (std::vector<int>{4, 4, 4, 4}));
    EXPECT_EQ(seen.imageMismatches(true, 3), 0);
    // The HT pattern bands by column and the TT pattern by row, so the same frame must still
    // differ.
    EXPECT_GT(seen.imageMismatches(false, 3), 0) << "the two cameras' patterns differ";

    EXPECT_TRUE(scene::frame({}, 3, 2000).empty());
    // Poses alone produce nothing, because frame() returns early when no images were chosen.
    EXPECT_TRUE(scene::frame({.poses = true}, 3, 2000).empty());
}

}  // namespace
