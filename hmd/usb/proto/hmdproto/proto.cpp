/*
 * Encodes and decodes the glasses' packets on top of PayloadReader and PayloadWriter, with a
 * validator for each record that the codec also calls itself. decodeGlassesPose0 reads the fields
 * after the type byte in wire order and scales the rotation to unit length before it validates, so
 * the validator sees the normalised quaternion. encodeSetFramebufferData0Header checks the buffer
 * size and validates the header before the writer exists, so a rejected header leaves the output
 * untouched. Reader and writer errors and a failed pose validation are logged; a short input or a
 * rejected header returns without a log line.
 */
#include "hmd/usb/proto/hmdproto/proto.h"

#include <cmath>

#include "host/proto/payload_cursor.h"
#include "logg/log.h"

namespace hmd::usb::proto::hmdproto {
namespace {

// The squared length of the quaternion. A unit rotation gives 1, so callers compare this against 1
// with a tolerance instead of taking a root.
float squaredNorm(const Quaternion& q) { return (q.x * q.x + q.z * q.z) + (q.y * q.y + q.w * q.w); }

// False when any component is NaN or infinite.
bool finite(const Quaternion& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The sums are taken in 32 bits, so x 65535 with width 2 gives 65537 and fails instead of wrapping
// to 1.
bool rectangleInside(const Rectangle16& r, std::uint16_t width, std::uint16_t rows) {
    return std::uint32_t{r.x} + r.width <= width && std::uint32_t{r.y} + r.height <= rows;
}

// One eye block on the wire is 11 floats, 44 bytes: the rectangle, then rotation w, x, y, z, then
// position. The first write error stops it.
std::error_code writeEye(host::proto::PayloadWriter& w, const EyeBlock& e) {
    const float values[] = {e.rectX,      e.rectY,      e.rectWidth,  e.rectHeight, e.rotation.w, e.rotation.x,
                            e.rotation.y, e.rotation.z, e.position.x, e.position.y, e.position.z};
    for (float v : values) {
        if (auto ec = w.writeF32(v)) return ec;
    }
    return {};
}

// Four 16-bit fields, 8 bytes, in the order x, y, width, height.
std::error_code writeRectangle(host::proto::PayloadWriter& w, const Rectangle16& r) {
    for (std::uint16_t v : {r.x, r.y, r.width, r.height}) {
        if (auto ec = w.writeU16(v)) return ec;
    }
    return {};
}

}  // namespace

core::Result<void> decodeGetDeviceTime0(const std::uint8_t* bytes, std::size_t length, std::uint64_t& deviceTime) {
    // Bytes past the first 8 are never read.
    if (length < kGetDeviceTime0Size) return std::errc::invalid_argument;
    host::proto::PayloadReader reader(bytes, length);
    if (auto ec = reader.readU64(deviceTime)) return ec;
    return {};
}

core::Result<std::uint8_t> decodeBulkInPacketType(const std::uint8_t* bytes, std::size_t length) {
    // The length test comes first, so an empty packet never touches bytes[0].
    if (length == 0 || bytes[0] < 1 || bytes[0] > 4) return std::errc::invalid_argument;
    return bytes[0];
}

bool validateGlassesPose0(const GlassesPose0& pose) {
    // Nothing that is not a number may reach the clock model or the application.
    if (!finite(pose.rotation) || !finite(pose.position)) return false;
    // The time is taken as signed, so 0 and any value with the top bit set fall to the no-pose
    // rule below. A timed pose needs a squared norm within 0.001 of 1; if the squares overflow to
    // infinity, this test fails too.
    if (static_cast<std::int64_t>(pose.deviceTime) > 0) {
        return !(std::fabs(squaredNorm(pose.rotation) - 1.0f) > 0.001f);
    }
    // Without a time the glasses have no pose: only the identity is acceptable.
    return pose.position.x == 0 && pose.position.y == 0 && pose.position.z == 0 && pose.rotation.x == 0 &&
           pose.rotation.y == 0 && pose.rotation.z == 0 && pose.rotation.w == 1;
}

core::Result<void> decodeGlassesPose0(const std::uint8_t* bytes, std::size_t length, GlassesPose0& pose) {
    // 38 bytes: the type byte, which is skipped and not checked here, then 8 for the time, 28 for
    // seven floats and 1 for the game board.
    if (length < kGlassesPose0Size) return std::errc::invalid_argument;
    host::proto::PayloadReader reader(bytes + 1, length - 1);
    std::error_code ec;
    if (!ec) ec = reader.readU64(pose.deviceTime);
    if (!ec) ec = reader.readF32(pose.rotation.w);
    if (!ec) ec = reader.readF32(pose.rotation.x);
    if (!ec) ec = reader.readF32(pose.rotation.y);
    if (!ec) ec = reader.readF32(pose.rotation.z);
    if (!ec) ec = reader.readF32(pose.position.x);
    if (!ec) ec = reader.readF32(pose.position.y);
    if (!ec) ec = reader.readF32(pose.position.z);
    if (!ec) ec = reader.readU8(pose.gameboardType);
    if (ec) return logg::logError(LOGG_HERE, ec, "error decoding GlassesPose0 packet");

    // For example, w 2 with the rest 0 gives n 4 and a divisor of 2, so w becomes 1. A zero or NaN
    // n skips the division, and validation then rejects the pose. On failure the record keeps
    // these normalised values; the local length here is the rotation's magnitude.
    const float n = squaredNorm(pose.rotation);
    if (n > 0) {
        const float length = std::sqrt(n);
        pose.rotation.x /= length;
        pose.rotation.y /= length;
        pose.rotation.z /= length;
        pose.rotation.w /= length;
    }
    if (!validateGlassesPose0(pose)) return logg::logInternalError(LOGG_HERE, "GlassesPose0 packet contains invalid fields");
    return {};
}

// Only three things are checked: the squared norm to within 0.0001, and a positive rectangle width
// and height.
bool validatePose(const EyeBlock& eye) {
    if (std::fabs(squaredNorm(eye.rotation) - 1.0f) > 0.0001f) return false;
    if (eye.rectWidth <= 0) return false;
    if (eye.rectHeight <= 0) return false;
    return true;
}

bool validateSetFramebufferData0Header(const SetFramebufferData0& h) {
    // The header must have a width of at most 2432 that is a multiple of 16, at most 768 rows, and
    // both rectangles inside width by rows. The eye blocks are checked only when the eye-pose flag
    // is set.
    if (h.width > kMaxStereoWidth) return false;
    if (h.rows > kMaxRowsPerPacket) return false;
    if (h.width % 16 != 0) return false;
    if (!rectangleInside(h.left, h.width, h.rows) || !rectangleInside(h.right, h.width, h.rows)) return false;
    if (h.flags & kFlagEyePoses) return validatePose(h.leftEye) && validatePose(h.rightEye);
    return true;
}

core::Result<std::size_t> encodeSetFramebufferData0Header(std::uint8_t* out, std::size_t size,
                                                          const SetFramebufferData0& header) {
    // Both checks come before the writer is made, so a failure writes no byte.
    if (size < kSetFramebufferData0HeaderSize) return std::errc::invalid_argument;
    if (!validateSetFramebufferData0Header(header)) return std::errc::invalid_argument;
    // The writer is bounded to the header size, not to size, so bytes past 112 in a larger buffer
    // keep their values.
    host::proto::PayloadWriter w(out, kSetFramebufferData0HeaderSize);
    std::error_code ec;
    if (!ec) ec = w.writeU8(kSetFramebufferData0Type);
    if (!ec) ec = w.writeU8(header.flags);
    if (!ec) ec = w.writeU8(header.plane);
    if (!ec) ec = w.writeU8(0);  // reserved
    if (!ec) ec = w.writeU16(header.width);
    if (!ec) ec = w.writeU16(header.rows);
    if (!ec) ec = writeRectangle(w, header.left);
    if (!ec) ec = writeRectangle(w, header.right);
    if (!ec) ec = writeEye(w, header.leftEye);
    if (!ec) ec = writeEye(w, header.rightEye);
    if (ec) return logg::logError(LOGG_HERE, ec, "error encoding SetFramebufferData0 header");
    return kSetFramebufferData0HeaderSize;
}

}  // namespace hmd::usb::proto::hmdproto
