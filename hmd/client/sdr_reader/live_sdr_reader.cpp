/*
 * Assembles live sensor-data records into camera frames keyed by timestamp and hands the newest
 * complete one on. Image tiles are copied into an image that a first region allocates and a last
 * region finishes, while blob and pose records go straight into the pending frame of their
 * timestamp. After each addition, publish() passes on the newest frame that holds every part the
 * last stream config expects, drops it and all older frames, raises the minimum timestamp and
 * calls the new-frame callback. updateFrameData reads the published frame and camera model and
 * uploads the image with GL calls, so it needs a current GL context.
 */
#include "hmd/client/sdr_reader/live_sdr_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "logg/log.h"
#include "utils/gl/gl.h"

namespace hmd::client::sdr_reader {

namespace {

namespace rec = hmd::sensors::recording;
using hmd::viz::ImageFormat;

// Equals π/2, so a half turn of π about x becomes sin(π/2), cos(π/2) in the quaternion's x and w,
// which is about (1, 0, 0, 0).
constexpr float kHalfOfHalfTurn = 1.5707964f;  // a quaternion holds half its rotation's angle

using Entry = core::TableErrorCategory::Entry;
// The count 2 passed to the category below must match the number of entries here.
constexpr Entry kReaderErrors[] = {{1, "invalid image format"}, {2, "invalid image metadata"}};

// Runs one handler; an allocation that fails inside it becomes its error
// instead of leaving it.
template <typename Handler>
core::Result<void> guarded(Handler&& handler) noexcept {
    // Only std::bad_alloc is turned into an error here.
    try {
        return handler();
    } catch (const std::bad_alloc&) {
        return std::errc::not_enough_memory;
    }
}

ImageFormat imageFormat(std::uint8_t value) {
    // Values other than 1 and 2 map to None; updateFrameData compares this format with the one it
    // is asked for.
    return value == 1 ? ImageFormat::R8 : value == 2 ? ImageFormat::R16F : ImageFormat::None;
}

// The GL upload form of a tile's pixel format; bytes a pixel 0 when unknown.
AssembledImage uploadForm(std::uint8_t pixelFormat) {
    AssembledImage f;
    if (pixelFormat == 1) {
        f = {.internalFormat = GL_R8, .pixelFormat = GL_RED, .pixelType = GL_UNSIGNED_BYTE, .bytesPerPixel = 1};
    } else if (pixelFormat == 2) {
        f = {.internalFormat = GL_R16F, .pixelFormat = GL_RED, .pixelType = GL_HALF_FLOAT, .bytesPerPixel = 2};
    }
    return f;
}

hmd::viz::Pose poseOf(const rec::Vec3& position, const rec::QuatWxyz& rotation) {
    // The record type holds w first, while viz quaternions are ordered x, y, z, w as in
    // CameraModel.
    return {{rotation.x(), rotation.y(), rotation.z(), rotation.w()}, {position.x(), position.y(), position.z()}};
}

}  // namespace

}  // namespace hmd::client::sdr_reader

constexpr hmd::client::sdr_reader::LiveSdrReaderErrorErrorCategory::LiveSdrReaderErrorErrorCategory() noexcept
    : core::TableErrorCategory("live SDR reader", hmd::client::sdr_reader::kReaderErrors, 2,
                               "unknown live SDR reader error") {}

namespace {
// The constexpr constructor lets constinit build the category at compile time, so get() works even
// during other static initialisation.
constinit const hmd::client::sdr_reader::LiveSdrReaderErrorErrorCategory gReaderCategory;
}  // namespace

const std::error_category& hmd::client::sdr_reader::LiveSdrReaderErrorErrorCategory::get() noexcept {
    return gReaderCategory;
}

namespace hmd::client::sdr_reader {

LiveSdrReader::LiveSdrReader(std::function<void()> onNewFrame) : mOnNewFrame(std::move(onNewFrame)) {
    // publish() calls the callback without checking it, so an empty one is refused here.
    if (!mOnNewFrame) throw std::invalid_argument("LiveSdrReader needs a new-frame callback");
}

LiveSdrReader::~LiveSdrReader() = default;

core::Result<void> LiveSdrReader::processStreamConfigChange(const rec::StreamConfigChange* config) {
    if (config == nullptr) return {};
    const bool tt = config->ttImages() != 0;
    // A TT-images stream expects images only, and blobs and poses are never required for it.
    mImagesExpected = config->htImages() != 0 || tt;
    mBlobsExpected = config->blobs() != 0 && !tt;
    mPosesExpected = config->poses() != 0 && !tt;

    mMinimumTimestamp = config->timestamp();
    // upper_bound makes the erase include the equal key: a minimum of 100 removes pending frames
    // 50 and 100 and keeps 101, and later records at or below 100 are ignored.
    mPending.erase(mPending.begin(), mPending.upper_bound(mMinimumTimestamp));

    const std::uint8_t mode = config->cameraMode();
    // The scale is 2^-(shift mod 32), so shift 1 and shift 33 both give 0.5; other camera modes
    // keep the previous scale.
    if (mode >= 1 && mode <= 3) mImageScale = std::ldexp(1.0f, -static_cast<int>(config->scaleShift() % 32));
    return {};
}

core::Result<void> LiveSdrReader::processCameraImageRegion(const rec::CameraImageRegion* region) {
    return guarded([&] { return processCameraImageRegionGuarded(region); });
}

core::Result<void> LiveSdrReader::processCameraImageRegionGuarded(const rec::CameraImageRegion* region) {
    const rec::ImageTile* tile = region != nullptr ? region->tile() : nullptr;
    if (tile == nullptr) return {};
    const bool first = region->first_region() != 0;
    const bool last = region->last_region() != 0;

    const AssembledImage form = uploadForm(tile->pixel_format());
    // An unknown pixel format fails only on the last region; earlier regions pass and copy nothing
    // because rowBytes is 0.
    if (form.bytesPerPixel == 0 && last) {
        mAssembly.inProgress = false;
        return LiveSdrReaderError::InvalidImageFormat;
    }
    const std::uint32_t width = tile->image_width(), height = tile->image_height();

    if (first) {
        // Any earlier unfinished image is dropped, even when this first region is then refused.
        resetAssembly();
        // Checked before anything is allocated.
        if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) {
            return LiveSdrReaderError::InvalidImageMetadata;
        }
        AssembledImage image = form;
        image.width = width;
        image.height = height;
        // Zero-filled, so areas no tile covers read as 0; a 640 by 480 R16F image takes 640 * 480
        // * 2 = 614400 bytes.
        image.pixels.assign(std::size_t{width} * height * form.bytesPerPixel, 0);
        mAssembly.image = std::move(image);
        mAssembly.inProgress = true;
        mAssembly.timestamp = region->timestamp();
        mAssembly.format = imageFormat(region->format());
    } else {
        // Regions that follow a refused or missing first region are ignored until the next first
        // region.
        if (!mAssembly.inProgress) return {};
        const AssembledImage& held = mAssembly.image;
        // Every region must repeat the image size and pixel form of the first region; a mismatch
        // drops the whole image.
        if (width != held.width || height != held.height || form.internalFormat != held.internalFormat ||
            form.pixelFormat != held.pixelFormat || form.pixelType != held.pixelType ||
            form.bytesPerPixel != held.bytesPerPixel) {
            resetAssembly();
            return LiveSdrReaderError::InvalidImageMetadata;
        }
    }

    AssembledImage& image = mAssembly.image;
    const std::size_t bpp = image.bytesPerPixel;
    const std::size_t tileWidth = tile->width(), tileHeight = tile->height();
    const auto* payload = tile->pixels();
    // This error leaves the assembly in progress, so later regions still go into the same image.
    if (payload == nullptr || payload->size() != tileWidth * tileHeight * bpp) return std::errc::invalid_argument;

    // Only the part of the tile inside the image is copied.
    const std::size_t x = tile->x(), y = tile->y();
    // A tile at x 630 and 32 wide in a 640-wide image copies 10 columns, and a tile that starts at
    // or past the edge copies none.
    const std::size_t columns = x < image.width ? std::min<std::size_t>(tileWidth, image.width - x) : 0;
    const std::size_t rows = y < image.height ? std::min<std::size_t>(tileHeight, image.height - y) : 0;
    const std::size_t rowBytes = columns * bpp;  // 0 for a pixel format of unknown size
    for (std::size_t i = 0; i < rows && rowBytes > 0; ++i) {
        // Destination rows are image.width pixels apart and source rows are tileWidth pixels
        // apart, even when fewer columns are copied.
        std::memcpy(image.pixels.data() + ((y + i) * image.width + x) * bpp, payload->data() + i * tileWidth * bpp,
                    rowBytes);
    }

    // A region that is both first and last makes a one-tile image.
    if (last) finishImage();
    return {};
}

void LiveSdrReader::finishImage() {
    // The image joins a frame only when images are expected and its timestamp is newer than the
    // minimum; publish() and resetAssembly() run either way.
    if (mImagesExpected && mAssembly.inProgress && mAssembly.timestamp > mMinimumTimestamp) {
        // operator[] creates the frame or joins blobs and poses already held for this timestamp.
        AssembledFrame& frame = mPending[mAssembly.timestamp];
        frame.timestamp = mAssembly.timestamp;
        frame.format = mAssembly.format.value_or(ImageFormat::None);
        frame.image = std::move(mAssembly.image);
    }
    publish();
    resetAssembly();
}

void LiveSdrReader::resetAssembly() {
    mAssembly.inProgress = false;
    mAssembly.format.reset();
    mAssembly.image = AssembledImage();
}

core::Result<void> LiveSdrReader::processCameraBlobFrame(const rec::CameraBlobFrame* record) {
    return guarded([&] { return processCameraBlobFrameGuarded(record); });
}

core::Result<void> LiveSdrReader::processCameraBlobFrameGuarded(const rec::CameraBlobFrame* record) {
    // Records that are not expected, or that are at or below the minimum timestamp, are dropped
    // without an error.
    if (record == nullptr || !mBlobsExpected || record->timestamp() <= mMinimumTimestamp) return {};
    std::vector<hmd::viz::Blob> blobs;
    if (const auto* centres = record->blobs()) {
        blobs.reserve(centres->size());
        for (const rec::Vec2* c : *centres) blobs.push_back({c->x(), c->y()});
    }
    AssembledFrame& frame = mPending[record->timestamp()];
    frame.timestamp = record->timestamp();
    frame.blobs = std::move(blobs);
    publish();
    return {};
}

core::Result<void> LiveSdrReader::processVisualPoseUpdate(const rec::VisualPoseUpdate* update) {
    return guarded([&] { return processVisualPoseUpdateGuarded(update); });
}

core::Result<void> LiveSdrReader::processVisualPoseUpdateGuarded(const rec::VisualPoseUpdate* update) {
    if (update == nullptr || !mPosesExpected || update->timestamp() <= mMinimumTimestamp) return {};
    PosePair pair;
    // A pose needs both its position and its rotation; otherwise that half of the pair stays
    // empty, yet frame.poses is still set.
    if (update->first_position() && update->first_rotation()) {
        pair.first = poseOf(*update->first_position(), *update->first_rotation());
    }
    if (update->second_position() && update->second_rotation()) {
        pair.second = poseOf(*update->second_position(), *update->second_rotation());
    }
    AssembledFrame& frame = mPending[update->timestamp()];
    frame.timestamp = update->timestamp();
    frame.poses = pair;
    publish();
    return {};
}

void LiveSdrReader::publish() {
    // With images and blobs expected and poses not, a frame holding an image and blobs counts as
    // complete.
    auto complete = [this](const AssembledFrame& f) {
        return (f.image || !mImagesExpected) && (f.blobs || !mBlobsExpected) && (f.poses || !mPosesExpected);
    };
    // Searching from the newest key publishes the most recent complete frame and passes over
    // older, incomplete ones.
    for (auto it = mPending.rbegin(); it != mPending.rend(); ++it) {
        if (!complete(it->second)) continue;
        mMinimumTimestamp = it->first;
        it->second.imageScale = mImageScale;
        mFrames.publish(std::move(it->second));
        // it.base() points one past the matched element, so the erase covers it and every older
        // key; it is not used after this.
        mPending.erase(mPending.begin(), it.base());  // it and every older frame
        mOnNewFrame();
        break;
    }
    while (mPending.size() > 8) mPending.erase(mPending.begin());
}

core::Result<void> LiveSdrReader::setGlassesTrackerCalibration(const rec::GlassesTrackerCalibration* calibration) {
    if (calibration == nullptr) return {};
    CameraModel model;
    if (const auto* lens = calibration->ht_camera_calibration()) {
        // A refused lens leaves the previously published camera model in place.
        if (const std::error_code code = lensIntrinsicsFromCalibration(model.lens, *lens)) {
            return logg::logError(LOGG_HERE, code, "failed to set HT camera lens intrinsics");
        }
    }
    if (const auto* pose = calibration->camera_pose()) {
        const auto& r = pose->rotation();
        const auto& p = pose->position();
        model.rotation = {r.x(), r.y(), r.z(), r.w()};
        model.position = {p.x(), p.y(), p.z()};
    } else {
        // Upside down: a half turn about the x axis.
        model.rotation = {std::sin(kHalfOfHalfTurn), 0.0f, 0.0f, std::cos(kHalfOfHalfTurn)};
        model.position = {};
    }
    mCameraModels.publish(model);
    return {};
}

core::Result<void> LiveSdrReader::updateFrameData(hmd::viz::CameraFrame& out, int wantedFormat) {
    mFrames.update();
    if (const AssembledFrame* frame = mFrames.current()) {
        // A frame of another format leaves out unchanged, camera model included, because this
        // returns before the model update.
        if (static_cast<int>(frame->format) != wantedFormat) return {};
        const std::uint32_t oldWidth = out.width, oldHeight = out.height, oldFormat = out.internalFormat;
        out.format = frame->format;
        // Zeroed first, so a frame without an image reports no size.
        out.width = 0;
        out.height = 0;
        if (const auto& image = frame->image) {
            glBindTexture(GL_TEXTURE_2D, out.texture.get());
            // Storage from glTexStorage2D cannot be resized, so a new size or format needs a new
            // texture.
            if (image->width != oldWidth || image->height != oldHeight || image->internalFormat != oldFormat) {
                auto texture = gl::createTexture();
                if (!texture) {
                    glBindTexture(GL_TEXTURE_2D, 0);
                    // On failure, out keeps its old texture with width and height 0, and its
                    // blobs, pose and model are not updated.
                    return logg::logError(LOGG_HERE, texture.error(), "failed to recreate texture");
                }
                out.texture = std::move(texture).value();
                glBindTexture(GL_TEXTURE_2D, out.texture.get());
                glTexStorage2D(GL_TEXTURE_2D, 1, image->internalFormat, static_cast<GLsizei>(image->width),
                               static_cast<GLsizei>(image->height));
            }
            // Rows are tightly packed, whatever their width.
            GLint alignment = 4;
            // The caller's unpack alignment is saved and restored afterwards; with the alignment
            // at 4, an R8 image 641 pixels wide would be read with padded rows.
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(image->width),
                            static_cast<GLsizei>(image->height), image->pixelFormat, image->pixelType,
                            image->pixels.data());
            glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
            glBindTexture(GL_TEXTURE_2D, 0);
            out.width = image->width;
            out.height = image->height;
            out.internalFormat = image->internalFormat;
        }
        out.blobs = frame->blobs.value_or(std::vector<hmd::viz::Blob>{});
        // Only the second pose of the pair reaches out.
        out.pose = frame->poses ? frame->poses->second : std::nullopt;
        out.imageScale = frame->imageScale;
    } else {
        // With no published frame yet, the size, blobs and pose are cleared, while the texture and
        // format stay.
        out.width = 0;
        out.height = 0;
        out.blobs.clear();
        out.pose.reset();
    }

    // The camera model is taken on every call, whether or not a frame exists.
    mCameraModels.update();
    if (const CameraModel* model = mCameraModels.current()) {
        out.cameraModel = *model;
    } else {
        out.cameraModel.reset();
    }
    return {};
}

}  // namespace hmd::client::sdr_reader
