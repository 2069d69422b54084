// The reader between its two threads: records fed on one, frames and camera
// models taken on the other, as the viewer's sensor-data and UI threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hmd/client/sdr_reader/live_sdr_reader.h"
#include "standins/sdr_records/sdr_records.h"

namespace {

namespace rec = hmd::sensors::recording;
namespace sdr = standins::sdr_records;

// The ASSERT_TRUE sits in a void helper, so a failed dispatch marks the test failed and returns
// only from this helper; the caller goes on feeding.
void feed(hmd::client::sdr_reader::LiveSdrReader& reader, const sdr::Bytes& m) {
    ASSERT_TRUE(rec::dispatch(m.data(), m.size(), reader));
}

TEST(LiveSdrReaderThreads, FramesAndCameraModelsCrossWhole) {
    constexpr int kFrames = 2000;
    std::atomic<int> published{0};
    // The callback only counts publications; the last check expects exactly kFrames of them, one
    // per timestamp, so the 200 calibration records must add none.
    hmd::client::sdr_reader::LiveSdrReader reader([&] { published.fetch_add(1, std::memory_order_relaxed); });
    // The stream config goes in before the sensor thread starts, so it comes before every frame
    // record.
    feed(reader, sdr::streamConfigChange({.blobs = 1, .poses = 1}));

    std::atomic<bool> done{false};
    std::thread sensorData([&] {
        for (int ts = 1; ts <= kFrames; ++ts) {
            const auto value = static_cast<float>(ts);
            // With v the timestamp, the blobs are (v, v) and (v, -v) and the pose's x is v: ts 7
            // gives (7, 7), (7, -7) and x 7. The UI side checks all three against blob 0's x, so a
            // frame mixing two timestamps fails.
            feed(reader, sdr::cameraBlobFrame(ts, {{value, value}, {value, -value}}));
            feed(reader, sdr::visualPoseUpdate(
                             {.timestamp = ts, .secondPosition = {{value, 0, 0}}, .secondRotation = {{1, 0, 0, 0}}}));
            if (ts % 10 == 0) {
                // On every tenth timestamp the last three camera-pose values are all v; the UI
                // side checks that x, y and z are equal and never decrease.
                feed(reader, sdr::trackerCalibration({.cameraPose = {{1, 0, 0, 0, value, value, value}}}));
            }
        }
        done = true;
    });

    // UI side: frames (no image, so no GL) only move forwards and are whole.
    hmd::viz::CameraFrame frame;
    float last = 0;
    float lastModel = 0;
    while (true) {
        // done is read before the update, so the pass that sees it set runs after the last record
        // was fed; that pass is why the final checks can expect 2000.
        const bool finished = done.load();
        ASSERT_TRUE(reader.updateFrameData(frame, static_cast<int>(hmd::viz::ImageFormat::None)));
        if (!frame.blobs.empty()) {
            ASSERT_EQ(frame.blobs.size(), 2u);
            const float value = frame.blobs[0].x;
            EXPECT_GE(value, last);
            EXPECT_EQ(frame.blobs[1].y, -value);
            ASSERT_TRUE(frame.pose);
            EXPECT_EQ(frame.pose->position.x, value);
            last = value;
        }
        if (frame.cameraModel) {
            const auto& p = frame.cameraModel->position;
            EXPECT_GE(p.x, lastModel);
            EXPECT_TRUE(p.x == p.y && p.y == p.z);
            lastModel = p.x;
        }
        if (finished) break;
    }
    sensorData.join();
    // Both reach 2000 only if that last pass saw the last frame and the last calibration; 2000 is
    // a multiple of 10, so its calibration was fed.
    EXPECT_EQ(last, static_cast<float>(kFrames));
    EXPECT_EQ(lastModel, static_cast<float>(kFrames));
    EXPECT_EQ(published.load(), kFrames);
}

}  // namespace
