// Verifies and dispatches one input as a sensor-data message, into a processor
// that reads every field the client interprets, so that the sanitizer sees any
// read the verifier let through.
#include <cstdint>

#include "hmd/sensors/recording/dispatch.h"
#include "testsupport/fuzz_input.h"

namespace {

namespace rec = hmd::sensors::recording;

// Volatile sinks: each read value is stored here, so the reads are kept and the sanitizer checks
// them.
volatile float gSink;
volatile std::uint64_t gBytes;

// Struct fields read through accessors are null when absent, so each touch checks first.
void touch(const rec::Vec2* v) {
    if (v) gSink = v->x() + v->y();
}
void touch(const rec::Vec3* v) {
    if (v) gSink = v->x() + v->y() + v->z();
}
void touch(const rec::QuatWxyz* q) {
    if (q) gSink = q->w() + q->x() + q->y() + q->z();
}

// Reads the fields of the kinds it overrides; device info, projected blob frames, text records and
// wand debug updates go to the base class handlers and are not read.
class ReadingProcessor : public rec::SensorDataProcessor {
public:
    core::Result<void> setGlassesTrackerCalibration(const rec::GlassesTrackerCalibration* t) override {
        // Every handler returns at once on a null table, which dispatch passes for a kind named
        // without one.
        if (!t) return {};
        if (const auto* pose = t->camera_pose()) {
            // camera_pose's rotation and position are inline structs, so they are addressed rather
            // than null-checked.
            touch(&pose->rotation());
            touch(&pose->position());
        }
        if (const auto* lens = t->ht_camera_calibration()) {
            touch(lens->principal_point());
            touch(lens->distortion_center());
            if (const auto* d = lens->distortion_coefficients()) gSink = d->k1() + d->p2();
            if (const auto* a = lens->aux_coefficients()) gSink = a->c()->Get(7);
            gSink = lens->skew() + lens->distortion_scale() + lens->focal_length();
        }
        return {};
    }
    core::Result<void> processCameraBlobFrame(const rec::CameraBlobFrame* t) override {
        if (!t) return {};
        gBytes = static_cast<std::uint64_t>(t->timestamp());
        if (const auto* blobs = t->blobs()) {
            for (const auto* b : *blobs) touch(b);
        }
        return {};
    }
    core::Result<void> processCameraImageRegion(const rec::CameraImageRegion* t) override {
        if (!t) return {};
        // Adds the scalar fields so that each one is read; the sum itself is unused.
        gBytes = static_cast<std::uint64_t>(t->timestamp()) + t->first_region() + t->last_region() + t->format();
        if (const auto* tile = t->tile()) {
            gBytes = tile->image_width() + tile->image_height() + tile->pixel_format() + tile->x() + tile->y() +
                     tile->width() + tile->height();
            if (const auto* pixels = tile->pixels()) {
                std::uint64_t sum = 0;
                // Summing every pixel reads each byte of the vector the verifier accepted.
                for (auto p : *pixels) sum += p;
                gBytes = sum;
            }
        }
        return {};
    }
    // The sample is a copy, so this reads the bytes dispatch copied out of the message.
    core::Result<void> processImuSample(const rec::ImuSample& s) override {
        gBytes = s.time();
        return {};
    }
    core::Result<void> processVisualPoseUpdate(const rec::VisualPoseUpdate* t) override {
        if (!t) return {};
        gBytes = static_cast<std::uint64_t>(t->timestamp());
        touch(t->first_position());
        touch(t->first_rotation());
        touch(t->second_position());
        touch(t->second_rotation());
        return {};
    }
    core::Result<void> processStreamConfigChange(const rec::StreamConfigChange* t) override {
        if (!t) return {};
        gBytes = static_cast<std::uint64_t>(t->timestamp()) + t->htImages() + t->blobs() + t->cameraMode() +
                 t->scaleShift() + t->poses() + t->ttImages();
        return {};
    }
};

}  // namespace

// The result is discarded: rejected and accepted inputs are both expected, and only bad reads
// matter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testsupport::FuzzInput input(data, size);
    // A fresh processor is made for each input; it holds no state between runs.
    ReadingProcessor processor;
    (void)rec::dispatch(input.data(), input.size(), processor);
    return 0;
}
