// The camera visualizer: draws one camera image into the current framebuffer,
// scaled to fit and centred, through a gain colour map (positive intensities
// black-red-yellow, negative ones black-blue-cyan), and over it three vector
// overlays: the tracked blobs as rings, a 0.7 m square projected through the
// frame's pose and the camera's lens model, and the axes of caller-given poses.
// The overlays are Dear ImGui draw lists (no antialiasing) that the visualizer
// renders itself, after the image, so it needs no Dear ImGui context and leaves
// the caller's UI to be drawn over it.
//
// It pulls its data from a DataSource on the thread that owns the GL context;
// every operation runs there. It draws no text and keeps no font. A window of
// zero size, or a frame without an image yet, draws nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.h"
#include "hmd/client/sdr_reader/camera_model.h"
#include "hmd/viz/geometry.h"
#include "utils/gl/objects.h"

namespace hmd::viz {

enum class ImageFormat : int {
    None = 0,
    R8 = 1,    // 8-bit unsigned, GL_R8
    R16F = 2,  // 16-bit half float, GL_R16F
};

// The visualizer's copy of the newest frame, filled by a DataSource.
struct CameraFrame {
    gl::Texture texture;
    std::uint32_t width = 0;  // 0 before the first image
    std::uint32_t height = 0;
    float imageScale = 1.0f;  // blob coordinates to image pixels
    std::uint32_t internalFormat = 0;
    std::vector<Blob> blobs;
    std::optional<Pose> pose;  // the pose the projected square uses
    std::optional<hmd::client::sdr_reader::CameraModel> cameraModel;
    ImageFormat format = ImageFormat::None;
};

class CameraVisualizer {
public:
    class DataSource {
    public:
        virtual ~DataSource() = default;
        // Refreshes frame from the newest data, on the GL thread; leaves it
        // untouched when the newest data has another image format than wanted.
        virtual core::Result<void> updateFrameData(CameraFrame& frame, int wantedFormat) = 0;
    };

    struct Overlays {
        bool blobs = true;
        bool projectedSquare = true;
        bool smoothScaling = true;  // off: whole magnifications and reductions only
        bool poseAxes = true;
    };

    // Needs a current GL context with loaded entry points. Each failure is
    // logged once and returned; what was made is released.
    static core::Result<CameraVisualizer> create();

    CameraVisualizer(CameraVisualizer&&) noexcept;
    CameraVisualizer& operator=(CameraVisualizer&&) noexcept;
    CameraVisualizer(const CameraVisualizer&) = delete;
    CameraVisualizer& operator=(const CameraVisualizer&) = delete;
    ~CameraVisualizer();

    // Takes the source's newest frame and the poses whose axes to draw. A
    // failing source is logged and returned, and the pose list kept.
    core::Result<void> update(DataSource& source, std::vector<std::optional<Pose>> poses);
    // Draws into the current framebuffer, whose viewport the caller has set;
    // width and height are the window's size in window pixels. Never fails.
    core::Result<void> draw(int width, int height, float pixelRatio);

    // The gain of 8-bit images (and of frames without a format); 1 at start.
    float gain() const noexcept { return mGain; }
    void setGain(float gain) noexcept { mGain = gain; }
    Overlays& overlays() noexcept { return mOverlays; }

private:
    struct OverlayList;
    struct OverlayListDeleter {
        void operator()(OverlayList* list) const noexcept;
    };

    CameraVisualizer() = default;
    void drawImage();
    void drawOverlays(int width, int height);
    std::optional<Vec2> project(const Vec3& point) const;

    std::unique_ptr<OverlayList, OverlayListDeleter> mOverlayList;
    gl::Program mOverlayProgram;
    gl::VertexArray mOverlayVertexArray;
    gl::Buffer mOverlayVertices;
    gl::Buffer mOverlayIndices;
    gl::Program mImageProgram;
    gl::Framebuffer mReadbackFramebuffer;
    gl::VertexArray mVertexArray;
    gl::Buffer mPositionBuffer;
    gl::Buffer mTexCoordBuffer;
    float mGain = 1.0f;
    float mHalfFloatGain = -1.0f;
    Affine2 mWindowTransform;
    Affine2 mImageTransform;
    CameraFrame mFrame;
    Overlays mOverlays;
    int mWantedFormat = static_cast<int>(ImageFormat::R8);
    std::vector<std::optional<Pose>> mPoses;
};

}  // namespace hmd::viz
