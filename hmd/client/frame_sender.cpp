/*
 * Builds what the frame sender keeps and sends per frame. makeFrameFields copies the application's
 * rectangle into both eye blocks, along with each eye's rotation turned for the glasses and its
 * position. packetHeader turns those fields into the header of one colour plane's packet, and
 * checkFrame refuses a frame, before any packing, by running size checks and the protocol's own
 * validation of the blue header.
 */
#include "hmd/client/frame_sender.h"

#include <cmath>

namespace hmd::client::frame_sender_detail {

namespace hp = hmd::usb::proto::hmdproto;
namespace fl = frame_layout;

FrameFields makeFrameFields(std::uint16_t width, std::uint16_t height, float rectX, float rectY, float rectWidth,
                            float rectHeight, const float* leftRotation, const float* leftPosition,
                            const float* rightRotation, const float* rightPosition) noexcept {
    auto eye = [&](const float* rotation, const float* position) {
        EyeBlock block;
        block.rectX = rectX;
        block.rectY = rectY;
        block.rectWidth = rectWidth;
        block.rectHeight = rectHeight;
        // Input arrays are read as x, y, z, w for rotations and x, y, z for positions.
        block.rotation = toGlassesRotation({rotation[0], rotation[1], rotation[2], rotation[3]});
        block.position = {position[0], position[1], position[2]};
        return block;
    };
    FrameFields frame;
    frame.width = width;
    frame.height = height;
    frame.leftEye = eye(leftRotation, leftPosition);
    frame.rightEye = eye(rightRotation, rightPosition);
    return frame;
}

hp::SetFramebufferData0 packetHeader(const FrameFields& frame, std::uint8_t planeType, std::uint16_t rows) noexcept {
    hp::SetFramebufferData0 header;
    // Only plane type 4, blue, gets the poses flag and, below, the eye blocks.
    header.flags = planeType == kFirstPlaneType + 2 ? kPosesFlag : 0;
    header.plane = planeType;
    header.reserved = 0;
    // The header's width is the stereo row: an eye width of 640 gives 1280.
    header.width = static_cast<std::uint16_t>(2 * frame.width);
    header.rows = rows;
    // The right eye's area starts at column W, next to the left eye's.
    header.left = {0, 0, frame.width, frame.height};
    header.right = {frame.width, 0, frame.width, frame.height};
    if (header.flags & kPosesFlag) {
        header.leftEye = frame.leftEye;
        header.rightEye = frame.rightEye;
    }  // else both eye blocks stay zero with the identity rotation
    return header;
}

core::Result<void> checkFrame(const FrameFields& frame) {
    const char* problem = nullptr;
    auto finite = [](const Quaternion& q) {
        return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    };
    // Checks run in order and the first failing one is reported. Empty frames are tested first,
    // since checkFrameSize accepts them.
    if (frame.width == 0 || frame.height == 0) {
        problem = "width and height must be positive";
    } else if (!fl::checkFrameSize(frame.width, frame.height)) {
        problem = "size not accepted by the glasses";
    } else if (!(frame.leftEye.rectWidth > 0) || !(frame.leftEye.rectHeight > 0)) {
        problem = "rectangle width and height must be positive";
    } else if (!finite(frame.leftEye.rotation) || !finite(frame.rightEye.rotation) ||
               !hp::validateSetFramebufferData0Header(packetHeader(frame, kFirstPlaneType + 2, frame.height))) {
        // The header check covers the geometry and the unit length of both rotations.
        problem = "eye rotations must be unit quaternions";
    }
    if (problem == nullptr) return {};
    // The refusal is logged with its reason and returned as invalid_argument.
    return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                             "frame refused ({} x {}): {}", frame.width, frame.height, problem);
}

}  // namespace hmd::client::frame_sender_detail
